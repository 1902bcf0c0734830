// Signing out: every app switched off, the key and the account file
// deleted, and nothing of ours left that holds the key.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "edit/store_lock.h"
#include "engine/session.h"
#include "util/result.h"

namespace vantrel {

// Switches every app off, deletes the key and account.json, then clears the
// store of what could still hold the key (forget_written_keys).  Gives the
// texts of the switch-offs' Action lines (steps only the user can take), or
// the first error.  `lock_wait` as for open_session.
Result<std::vector<std::string>> log_out(std::chrono::milliseconds lock_wait = kWorkerLockWait);

// In one unit of the journal session of `ctx`: removes every temporary file
// of ours (beside the apps' files and in the store directory) and every
// partial backup copy, and takes out of the backups the gateway keys the
// system wrote into the apps' files: from each copy taken since a key was
// first seen in one of them, that key's text is removed, and a copy that
// holds nothing but the system's own values goes whole.  Copies taken
// before stay exactly as they are.
Result<void> forget_written_keys(SetupCtx& ctx);

}  // namespace vantrel
