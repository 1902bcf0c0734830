/*
 * Keeps one process-wide pending sign-in behind a mutex and finishes a sign-in from the minted
 * key. With a token it saves the login and repairs client settings; without one it records or
 * clears the pending sign-in and hands back the existing key's prefix, which
 * take_pending_email_for later matches against a pasted key.
 */
#include "signin/login_finish.h"

#include <mutex>

#include "engine/account.h"
#include "engine/key_store.h"
#include "engine/locations.h"
#include "engine/repair.h"
#include "util/text.h"

namespace vantrel {

namespace {

std::mutex g_pending_mutex;
// A function-local static, so the slot is built on first use.
std::optional<PendingLogin>& pending_slot() {
    static std::optional<PendingLogin> slot;
    return slot;
}

}  // namespace

void replace_pending_login(std::optional<PendingLogin> pending) {
    std::lock_guard lock(g_pending_mutex);
    pending_slot() = std::move(pending);
}

std::optional<PendingLogin> take_pending_login() {
    std::lock_guard lock(g_pending_mutex);
    // Moving out of an optional leaves it engaged with a moved-from value, so the reset is what
    // actually empties the slot.
    std::optional<PendingLogin> taken = std::move(pending_slot());
    pending_slot().reset();
    return taken;
}

std::optional<std::string> take_pending_email_for(std::string_view key) {
    std::optional<PendingLogin> pending = take_pending_login();
    // The slot is already emptied by the take, so a key that does not match still discards the
    // pending sign-in; an empty prefix never matches.
    if (!pending || pending->prefix.empty() || !starts_with(key, pending->prefix)) return std::nullopt;
    return std::move(pending->email);
}

Result<std::optional<std::string>> finish_login(const MintedKey& minted) {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    if (!minted.token) {
        std::string prefix = minted.prefix.value_or("");
        if (minted.email) {
            replace_pending_login(PendingLogin{prefix, *minted.email});
        } else {
            replace_pending_login(std::nullopt);
        }
        return std::optional<std::string>(std::move(prefix));
    }
    // The repair's outcome is discarded on purpose: the login is already saved.
    VT_TRY(save_login(key_store(paths), *minted.token, minted.email));
    (void)heal_client_configs();
    return std::optional<std::string>();
}

}  // namespace vantrel
