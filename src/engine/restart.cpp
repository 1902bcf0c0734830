/*
 * Restarts a running client app on macOS: it asks the app to quit through osascript, polls until
 * the app is gone or a deadline passes, then reopens it by bundle id with open. The timings live
 * in one mutex-guarded static that tests can replace. In test mode a running app is only reported
 * as a dry run, and to_json turns each outcome into a JSON object.
 */
#include "engine/restart.h"

#include <mutex>
#include <thread>

#include "engine/locations.h"
#include "platform/process.h"
#include "platform/system.h"
#include "util/text.h"

namespace vantrel {

namespace {

std::mutex g_timings_mutex;
// The timings are a function-local static, created with their defaults on first use; every read
// and write goes through g_timings_mutex.
RestartTimings& timings_slot() {
    static RestartTimings timings;
    return timings;
}

RestartTimings current_timings() {
    std::lock_guard lock(g_timings_mutex);
    return timings_slot();
}

std::string quoted_bundle(const RestartTarget& target) { return std::string("\"") + target.bundle_id + "\""; }

// Runs an AppleScript line; nullopt when osascript cannot be started.
std::optional<ProcessOutput> run_osascript(const std::string& script) {
    Command cmd;
    cmd.program = tool_paths().osascript;
    cmd.args = {"-e", script};
    auto run = run_process(cmd);
    if (!run.ok()) return std::nullopt;
    return std::move(run).value();
}

bool reopen(const RestartTarget& target) {
    Command cmd;
    cmd.program = tool_paths().open;
    cmd.args = {"-b", target.bundle_id};
    auto run = run_process(cmd);
    return run.ok() && run->success();
}

}  // namespace

void set_restart_timings_for_testing(const RestartTimings& timings) {
    std::lock_guard lock(g_timings_mutex);
    timings_slot() = timings;
}

void reset_restart_timings_for_testing() { set_restart_timings_for_testing(RestartTimings{}); }

bool is_app_running(const RestartTarget& target) {
    if (host_kind() != HostKind::MacOS) return false;
    auto run = run_osascript("application id " + quoted_bundle(target) + " is running");
    if (!run) return false;
    // osascript prints true or false; the output is trimmed and compared exactly, so any error
    // text counts as not running.
    return trim_unicode(lossy_utf8(run->out)) == "true";
}

Result<RestartOutcome> restart_app_job(AppId app) {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    auto target = app.client().restart_target();
    // With no restart target, or with the app not running, the result is NotNeeded and nothing is
    // done.
    if (!target || !is_app_running(*target)) return RestartOutcome{};
    // Test mode reports a dry run only after confirming the app runs, and never quits it.
    if (paths.overridden) return RestartOutcome{RestartOutcome::Kind::DryRun, target->name, {}};

    // The timings are copied once, so a test override made during the wait does not change them
    // midway.
    const RestartTimings timings = current_timings();
    // Whether the quit request went through shows in the wait below.
    (void)run_osascript("tell application id " + quoted_bundle(*target) + " to quit");
    // With the defaults, the app is checked after every 300 ms sleep for about 10 s, and 800 ms
    // pass between it closing and the reopen.
    const auto deadline = std::chrono::steady_clock::now() + timings.quit_deadline;
    for (;;) {
        if (!is_app_running(*target)) {
            std::this_thread::sleep_for(timings.reopen_pause);
            if (reopen(*target)) return RestartOutcome{RestartOutcome::Kind::Restarted, target->name, {}};
            return RestartOutcome{RestartOutcome::Kind::AskUser, target->name, kReasonNotReopened};
        }
        if (std::chrono::steady_clock::now() > deadline)
            return RestartOutcome{RestartOutcome::Kind::AskUser, target->name, kReasonDidNotQuit};
        std::this_thread::sleep_for(timings.poll_interval);
    }
}

json::Value to_json(const RestartOutcome& outcome) {
    json::Object o;
    switch (outcome.kind) {
        case RestartOutcome::Kind::NotNeeded:
            o.set("result", "not_needed");
            return o;
        case RestartOutcome::Kind::Restarted:
            o.set("result", "restarted");
            break;
        case RestartOutcome::Kind::DryRun:
            o.set("result", "dry_run");
            break;
        case RestartOutcome::Kind::AskUser:
            o.set("result", "ask_user");
            o.set("name", outcome.name);
            o.set("reason", outcome.reason);
            // AskUser also carries the reason, while NotNeeded carries neither name nor reason.
            return o;
    }
    o.set("name", outcome.name);
    return o;
}

}  // namespace vantrel
