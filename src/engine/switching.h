// Switching one client app on or off: the whole body of the panel's switch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "engine/status.h"
#include "util/result.h"

namespace vantrel {

inline constexpr const char* kSignInFirst = "najpierw się zaloguj";

struct SwitchResult {
    Status status;                       // every app after the switch
    std::vector<std::string> notes;      // what the user still has to know or do
    std::optional<std::string> restart;  // the display name of the running app to restart
};

// The notes a switch shows from its report lines: switching on keeps the
// Action and Warning lines; switching off shows each Skipped line as
// "{}: zmienione ręcznie, zostawione" and the Action lines as they are.
std::vector<std::string> switch_notes(bool on, const Report& report);

// The job the panel's switch command runs on the blocking pool: switches
// `app` on or off, works out the new status and the restart hint, and saves
// the journal last.  On any failure the journal is left as it was on disk
// and the error is the answer.
Result<SwitchResult> switch_job(AppId app, bool on);

// {"status": ..., "notes": [...], "restart": text or null}.
json::Value to_json(const SwitchResult& result);

}  // namespace vantrel
