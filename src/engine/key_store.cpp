/*
 * Chooses where the gateway key lives and reads it from there: key_store picks the key file or the
 * system key store, key_backend builds the matching backend, and load_key trims what that backend
 * returns. gateway_token chains path resolution, store choice and loading, and turns a missing key
 * into kNotSignedIn.
 */
#include "engine/key_store.h"

#include <cstdlib>
#include <cstring>

#include "engine/key_file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

KeyStore key_store(const Paths& paths) {
    KeyStore store;
    store.paths = paths;
    // Test mode (overridden paths) uses the key file regardless of VANTREL_STORE; otherwise only
    // the exact value "file" selects it.
    if (paths.overridden) {
        store.file_store = true;
    } else {
        const char* choice = std::getenv("VANTREL_STORE");
        store.file_store = choice && std::strcmp(choice, "file") == 0;
    }
    return store;
}

std::string key_file_path(const KeyStore& store) { return path_join(store.paths.store_dir, "key"); }

KeyItem system_key_item() { return KeyItem{kKeyService, kKeyAccount, kKeyLabel}; }

std::unique_ptr<KeyBackend> key_backend(const KeyStore& store) {
    if (store.file_store) return std::make_unique<KeyFileBackend>(key_file_path(store));
    return system_key_backend(system_key_item());
}

Result<std::optional<std::string>> load_key(const KeyStore& store) {
    VT_TRY_ASSIGN(auto stored, key_backend(store)->load());
    if (!stored) return std::nullopt;
    std::string_view key = trim_unicode(*stored);
    // A key made only of white space counts as none, just like a missing one.
    if (key.empty()) return std::nullopt;
    return std::optional<std::string>(std::string(key));
}

Result<std::string> gateway_token() {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    VT_TRY_ASSIGN(auto key, load_key(key_store(paths)));
    if (!key) return Error(kNotSignedIn);
    return std::move(*key);
}

Result<void> check_key_format(std::string_view key) {
    // Example: "vt_" followed by 17 letters is 20 bytes and passes; "vt_abc" is too short, and a
    // dot anywhere fails the character loop.
    bool ok = key.size() >= 20 && key.size() <= 256 && (starts_with(key, "vt_") || starts_with(key, "vt-"));
    for (size_t i = 0; ok && i < key.size(); ++i) {
        char c = key[i];
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }
    if (!ok) return Error(kBadKeyFormat);
    return {};
}

}  // namespace vantrel
