/*
 * Talks to the freedesktop Secret Service through libsecret loaded at run time with dlopen, so the
 * program starts where the library is absent and fails only when a key is used. api() loads the
 * library and binds its functions once per process, and loaded() turns a failed load into an error
 * on every call. The three free functions look up, store and clear one password keyed by service
 * and account under a fixed schema. SecretServiceBackend adds a UTF-8 check on load and drops
 * whether clear removed anything.
 */
#include "platform/secret_service.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>

#include <libsecret/secret.h>

#include "util/text.h"

namespace vantrel {

namespace {

constexpr const char* kLibrary = "libsecret-1.so.0";

// The outcome of the single load: a null handle means it failed and load_error says why.
struct Api {
    void* handle = nullptr;
    std::string load_error;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_clear_sync) clear = nullptr;
    decltype(&secret_password_free) free_password = nullptr;
    decltype(&g_error_free) error_free = nullptr;
    SecretSchema schema{};
};

// Casts the symbol to the exact type of the libsecret declaration, so calls through the pointer
// are checked against the header.
template <class F>
bool bind(void* handle, F& fn, const char* name) {
    fn = reinterpret_cast<F>(::dlsym(handle, name));
    return fn != nullptr;
}

const Api& api() {
    static Api a;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_LOCAL keeps the library's symbols out of the global namespace for libraries loaded
        // later.
        a.handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!a.handle) {
            const char* why = ::dlerror();
            a.load_error = why ? why : "unknown error";
            return;
        }
        bool ok = bind(a.handle, a.store, "secret_password_store_sync") &&
                  bind(a.handle, a.lookup, "secret_password_lookup_sync") &&
                  bind(a.handle, a.clear, "secret_password_clear_sync") &&
                  bind(a.handle, a.free_password, "secret_password_free") &&
                  bind(a.handle, a.error_free, "g_error_free");
        if (!ok) {
            const char* why = ::dlerror();
            a.load_error = why ? why : "missing symbol";
            // Clearing the handle marks the load as failed, so a partly bound table is never used.
            a.handle = nullptr;
            return;
        }
        // The attribute list ends at the first null name, so the third entry closes it after
        // service and account.
        std::memset(&a.schema, 0, sizeof a.schema);
        a.schema.name = "org.vantrel.GatewayKey";
        a.schema.flags = SECRET_SCHEMA_NONE;
        a.schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        a.schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        a.schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    });
    return a;
}

Result<const Api*> loaded() {
    const Api& a = api();
    // Every call reports the same load error, since the load is tried only once.
    if (!a.handle) return Error(a.load_error).context(std::string("cannot load ") + kLibrary);
    return &a;
}

std::string take_message(const Api& a, GError* err) {
    std::string text = err && err->message ? err->message : "unknown error";
    // The GError is freed here, so the caller must not touch it afterwards.
    if (err) a.error_free(err);
    return text;
}

}  // namespace

Result<std::optional<std::string>> secret_service_lookup(const SecretItemId& id) {
    VT_TRY_ASSIGN(const Api* a, loaded());
    GError* err = nullptr;
    // The service and account pairs are variadic and end with a null pointer.
    gchar* secret = a->lookup(&a->schema, nullptr, &err, "service", id.service.c_str(), "account",
                              id.account.c_str(), nullptr);
    if (err) {
        // Not reachable, locked and refused, ...: no key.
        a->error_free(err);
        // A secret returned alongside an error is still freed before it is discarded.
        if (secret) a->free_password(secret);
        return std::optional<std::string>();
    }
    if (!secret) return std::optional<std::string>();
    std::string value(secret);
    a->free_password(secret);
    return std::optional<std::string>(std::move(value));
}

Result<void> secret_service_store(const SecretItemId& id, const std::string& label, const std::string& secret) {
    VT_TRY_ASSIGN(const Api* a, loaded());
    GError* err = nullptr;
    // Stores into the default collection; an item with the same schema, service and account is
    // replaced.
    gboolean ok = a->store(&a->schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &err,
                           "service", id.service.c_str(), "account", id.account.c_str(), nullptr);
    // Either a false result or a set error counts as failure; with no GError the message is
    // "unknown error".
    if (!ok || err) return Error(take_message(*a, err)).context("Secret Service failed");
    return {};
}

Result<bool> secret_service_clear(const SecretItemId& id) {
    VT_TRY_ASSIGN(const Api* a, loaded());
    GError* err = nullptr;
    gboolean removed =
        a->clear(&a->schema, nullptr, &err, "service", id.service.c_str(), "account", id.account.c_str(), nullptr);
    if (err) return Error(take_message(*a, err)).context("Secret Service failed");
    // True only when an item was removed; SecretServiceBackend::clear drops this, so no item is no
    // error.
    return removed != FALSE;
}

Result<std::optional<std::string>> SecretServiceBackend::load() {
    VT_TRY_ASSIGN(auto secret, secret_service_lookup(id()));
    // Only a found secret is checked; an absent one passes through as nullopt.
    if (secret && !is_valid_utf8(*secret)) return key_item_not_utf8(*secret);
    return secret;
}

Result<void> SecretServiceBackend::store(std::string_view key) {
    return secret_service_store(id(), item_.label, std::string(key));
}

Result<void> SecretServiceBackend::clear() {
    VT_TRY(secret_service_clear(id()));
    return {};
}

}  // namespace vantrel
