// Completing a sign-in from the key procedure's answer, and the pending
// sign-in: an account that already has a key waits for the user to paste it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "login/backend.h"
#include "util/result.h"

namespace vantrel {

struct PendingLogin {
    std::string prefix;  // how the account's existing key begins; may be empty
    std::string email;
};

// With a new key: stores it and account.json, repairs the client settings
// (whose outcome is not reported) and gives nullopt.  Without one: keeps the
// pending sign-in (or forgets it when the backend gave no e-mail) and gives
// the prefix of the account's existing key, "" when the backend gave none.
Result<std::optional<std::string>> finish_login(const MintedKey& minted);

// The process-wide pending slot, under its own mutex (held only for the swap).
void replace_pending_login(std::optional<PendingLogin> pending);
std::optional<PendingLogin> take_pending_login();

// The slot rule of the pasted key: empties the slot and gives its e-mail when
// its prefix is not empty and `key` (trimmed, format already checked) begins
// with it; otherwise nullopt.
std::optional<std::string> take_pending_email_for(std::string_view key);

}  // namespace vantrel
