// Undoing recorded changes: every value the system wrote is put back while
// the file still holds it; whatever the user changed by hand is left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "edit/journal_session.h"
#include "engine/session.h"
#include "engine/status.h"
#include "util/result.h"

namespace vantrel {

// The journal clients whose changes switching `app` off undoes, in order.
std::vector<const char*> app_clients(AppId app);

// Undoes the changes of one journal client, newest first; on success the
// journal no longer holds any change of `client`.
Result<Report> revert_client(const std::string& store_dir, JournalSession& journal, std::string_view client);

// Switches one app off within `ctx`: for Codex in the state manual it first
// takes the user's provider out of force (on the same document, so that
// config.toml is written once), then undoes the app's clients.  Records made
// here reach the journal on disk before the write; saving the journal's
// removals is the caller's.
Result<Report> turn_off(AppId app, SetupCtx& ctx);

}  // namespace vantrel
