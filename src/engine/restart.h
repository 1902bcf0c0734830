// Quitting and reopening a running client app after a switch, so that it
// reads its new settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "engine/client_app.h"
#include "json/json.h"
#include "util/result.h"

namespace vantrel {

struct RestartOutcome {
    enum class Kind { NotNeeded, Restarted, DryRun, AskUser };
    Kind kind = Kind::NotNeeded;
    std::string name;    // the display name (all kinds but NotNeeded)
    std::string reason;  // AskUser only
};

inline constexpr const char* kReasonDidNotQuit = "nie zamknęła się sama (może czeka na zapisanie czegoś)";
inline constexpr const char* kReasonNotReopened = "zamknięta, ale nie udało się jej uruchomić ponownie";

// Whether the app runs (asked through osascript on macOS).  Anything that
// keeps the question from being answered counts as not running; on Linux
// there are no application bundles to ask about, so the answer is false.
bool is_app_running(const RestartTarget& target);

// Quits the app, waits for it to close and opens it again.  The error is the
// only failure of resolving the locations.
Result<RestartOutcome> restart_app_job(AppId app);

// {"result": ..., then "name" and "reason" as the outcome has them}.
json::Value to_json(const RestartOutcome& outcome);

// How long the restart waits; tests shorten these.
struct RestartTimings {
    std::chrono::milliseconds quit_deadline{10000};
    std::chrono::milliseconds poll_interval{300};
    std::chrono::milliseconds reopen_pause{800};
};
void set_restart_timings_for_testing(const RestartTimings& timings);
void reset_restart_timings_for_testing();

}  // namespace vantrel
