// vantrel-engine: runs the client configuration engine's operations in the
// environment it is given and prints their JSON answers (or the error text on
// standard error, exit code 1).  A test tool, not part of the product.
//
//   vantrel-engine switch <app> on|off   the SwitchResult
//   vantrel-engine status                the Status (the journal is not saved)
//   vantrel-engine off-all               every app switched off, one report per app
//   vantrel-engine heal                  the repairs made, as a list of texts
//   vantrel-engine restart <app>         the RestartOutcome
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/apps.h"
#include "json/json.h"
#include "engine/key_store.h"
#include "engine/locations.h"
#include "engine/repair.h"
#include "engine/session.h"
#include "engine/restart.h"
#include "engine/status.h"
#include "engine/switching.h"
#include "engine/undo.h"

using namespace vantrel;

namespace {

int usage() {
    std::fputs("usage: vantrel-engine switch <app> on|off | status | off-all | heal | restart <app>\n", stderr);
    return 2;
}

int fail(const Error& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return 1;
}

int print(const json::Value& value) {
    std::printf("%s\n", json::to_compact(value).c_str());
    return 0;
}

const char* kind_text(ReportKind kind) {
    switch (kind) {
        case ReportKind::Done: return "done";
        case ReportKind::Skipped: return "skipped";
        case ReportKind::Action: return "action";
        case ReportKind::Warning: return "warning";
    }
    return "?";
}

int status_command() {
    auto session = open_session();
    if (!session.ok()) return fail(session.error());
    const SetupCtx& ctx = session->ctx();
    return print(to_json(collect_status(ctx, key_store(ctx.paths))));
}

int off_all_command() {
    auto session = open_session();
    if (!session.ok()) return fail(session.error());
    SetupCtx& ctx = session->ctx();
    json::Object reports;
    for (AppId app : all_apps()) {
        auto report = turn_off(app, ctx);
        if (!report.ok()) return fail(report.error());
        json::Array lines;
        for (const auto& line : *report)
            lines.push_back(json::Object{{"kind", kind_text(line.kind)}, {"text", line.text}});
        reports.set(app.text(), std::move(lines));
    }
    if (auto saved = session->save(); !saved.ok()) return fail(saved.error());
    return print(json::Value(std::move(reports)));
}

}  // namespace

int main(int argc, char** argv) {
    // As in the application: a write over the file-size limit fails with its
    // error text instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "switch" && argc == 4) {
        auto app = parse_app_id(argv[2]);
        if (!app.ok()) return fail(app.error());
        bool on = std::strcmp(argv[3], "on") == 0;
        if (!on && std::strcmp(argv[3], "off") != 0) return usage();
        auto result = switch_job(*app, on);
        if (!result.ok()) return fail(result.error());
        return print(to_json(*result));
    }
    if (command == "status" && argc == 2) return status_command();
    if (command == "off-all" && argc == 2) return off_all_command();
    if (command == "heal" && argc == 2) {
        auto repairs = heal_client_configs();
        if (!repairs.ok()) return fail(repairs.error());
        json::Array texts;
        for (const auto& t : *repairs) texts.emplace_back(t);
        return print(json::Value(std::move(texts)));
    }
    if (command == "restart" && argc == 3) {
        auto app = parse_app_id(argv[2]);
        if (!app.ok()) return fail(app.error());
        auto outcome = restart_app_job(*app);
        if (!outcome.ok()) return fail(outcome.error());
        return print(to_json(*outcome));
    }
    return usage();
}
