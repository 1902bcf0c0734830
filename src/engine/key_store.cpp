#include "engine/key_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/secret_service.h"
#include "platform/system.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

KeyStore key_store(const Paths& paths) {
    KeyStore store;
    store.paths = paths;
    if (paths.overridden) {
        store.file_store = true;
    } else {
        const char* choice = std::getenv("VANTREL_STORE");
        store.file_store = choice && std::strcmp(choice, "file") == 0;
    }
    return store;
}

std::string key_file_path(const KeyStore& store) { return path_join(store.paths.store_dir, "key"); }

namespace {

std::optional<std::string> trimmed_key(std::string_view text) {
    std::string_view t = trim_unicode(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

Error invalid_utf8_cause(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size() && decode_utf8(bytes, pos)) {
    }
    return Error("invalid UTF-8 at byte " + std::to_string(pos));
}

Result<std::optional<std::string>> load_key_file(const KeyStore& store) {
    auto bytes = read_file_bytes(key_file_path(store));
    if (!bytes.ok()) {
        if (bytes.error().os_code() == ENOENT) return std::optional<std::string>();
        return std::move(bytes).error().context("cannot read the key file");
    }
    if (!is_valid_utf8(*bytes)) return Error("stream did not contain valid UTF-8").context("cannot read the key file");
    return trimmed_key(*bytes);
}

Result<std::optional<std::string>> load_key_keychain() {
    Command cmd;
    cmd.program = tool_paths().security;
    cmd.args = {"find-generic-password", "-s", kKeyService, "-a", kKeyAccount, "-w"};
    auto run = run_process(cmd);
    if (!run.ok()) return std::move(run).error().context("cannot run " + cmd.program);
    if (!run->success()) return std::optional<std::string>();
    if (!is_valid_utf8(run->out)) return invalid_utf8_cause(run->out).context("keychain item is not UTF-8");
    return trimmed_key(run->out);
}

Result<std::optional<std::string>> load_key_secret_service() {
    VT_TRY_ASSIGN(auto secret, secret_service_lookup({kKeyService, kKeyAccount}));
    if (!secret) return std::optional<std::string>();
    if (!is_valid_utf8(*secret)) return invalid_utf8_cause(*secret).context("keychain item is not UTF-8");
    return trimmed_key(*secret);
}

}  // namespace

Result<std::optional<std::string>> load_key(const KeyStore& store) {
    if (store.file_store) return load_key_file(store);
    if (host_kind() == HostKind::MacOS) return load_key_keychain();
    return load_key_secret_service();
}

Result<std::string> gateway_token() {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    VT_TRY_ASSIGN(auto key, load_key(key_store(paths)));
    if (!key) return Error(kNotSignedIn);
    return std::move(*key);
}

Result<void> check_key_format(std::string_view key) {
    bool ok = key.size() >= 20 && key.size() <= 256 && (starts_with(key, "vt_") || starts_with(key, "vt-"));
    for (size_t i = 0; ok && i < key.size(); ++i) {
        char c = key[i];
        ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }
    if (!ok) return Error(kBadKeyFormat);
    return {};
}

}  // namespace vantrel
