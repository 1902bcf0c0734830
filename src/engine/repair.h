// Re-applies the gateway settings that went stale (each app says which of
// its settings can: Claude Code's key command naming an executable that is
// gone, a Codex provider entry holding an older key).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "edit/store_lock.h"
#include "util/result.h"

namespace vantrel {

// One text per repair made, or the error.  No key stored: an empty list and
// nothing touched.  `lock_wait` as for open_session (engine/session.h).
Result<std::vector<std::string>> heal_client_configs(std::chrono::milliseconds lock_wait = kWorkerLockWait);

}  // namespace vantrel
