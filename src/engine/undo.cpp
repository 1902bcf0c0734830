/*
 * Undoing recorded changes through a Reverter. revert_client undoes one journal client with
 * freshly loaded gateway settings. turn_off removes stale temporaries, runs the app's own
 * before_off step, then each of the app's journal clients in order on one shared Reverter, inside
 * one journal unit, so each file is loaded and written once.
 */
#include "engine/undo.h"

#include <algorithm>

#include "edit/atomic_file.h"
#include "engine/locations.h"
#include "engine/reverter.h"

namespace vantrel {

namespace {

// The rules for TOML files: those of the app that writes them.
const TomlRules* toml_rules_of_apps() {
    // The first app in all_apps() order that offers TOML rules supplies them; with none, TOML
    // records are left untouched.
    for (AppId app : all_apps())
        if (const TomlRules* rules = app.client().toml_rules()) return rules;
    return nullptr;
}

}  // namespace

Result<Report> revert_client(const std::string& store_dir, JournalSession& journal, std::string_view client) {
    return revert_journal_client(store_dir, journal, client, load_gateway_config(), toml_rules_of_apps());
}

Result<Report> turn_off(AppId app, SetupCtx& ctx) {
    Report report;
    auto undo = [&]() -> Result<void> {
        // Stale temporaries next to the app's files are removed before any of those files is read.
        for (const std::string& file : app.client().written_files(ctx.paths)) VT_TRY(remove_stale_temporary(file));
        Reverter reverter(ctx.paths.store_dir, ctx.journal, ctx.gateway, toml_rules_of_apps());
        VT_TRY_ASSIGN(report, app.client().before_off(ctx, reverter));
        const std::vector<const char*>& clients = app.client().facts().journal_clients;
        for (const char* client : clients) VT_TRY(reverter.run(client));
        VT_TRY(reverter.finish());
        // Only after finish succeeded are every change of these clients dropped from the in-memory
        // log, which the unit then saves.
        std::erase_if(ctx.journal.log().changes, [&](const Change& c) {
            return std::find(clients.begin(), clients.end(), std::string_view(c.client)) != clients.end();
        });
        for (auto& line : reverter.take_report()) report.push_back(std::move(line));
        return {};
    };
    VT_TRY(ctx.journal.unit(undo));
    return report;
}

}  // namespace vantrel
