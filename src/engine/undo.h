// Undoing recorded changes: every value the system wrote is put back while
// the file still holds it; whatever the user changed by hand is left alone.
#pragma once

#include <string>
#include <string_view>

#include "edit/journal_session.h"
#include "engine/client_app.h"
#include "engine/session.h"
#include "util/result.h"

namespace vantrel {

// Undoes the changes of one journal client, newest first; on success the
// journal no longer holds any change of `client`.
Result<Report> revert_client(const std::string& store_dir, JournalSession& journal, std::string_view client);

// Switches one app off within `ctx`: first the app's own step (for Codex in
// the state manual, the user's provider taken out of force on the same
// document, so that config.toml is written once), then the undo of the
// app's journal clients in order, as one unit of the journal session:
// records made here reach the journal on disk before the write, and the
// removals once the files are written.
Result<Report> turn_off(AppId app, SetupCtx& ctx);

}  // namespace vantrel
