#include "engine/account.h"

#include <cerrno>
#include <unistd.h>

#include "edit/atomic_file.h"
#include "json/reader.h"
#include "platform/process.h"
#include "platform/secret_service.h"
#include "platform/system.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The Keychain item is written by `security -i`, which reads the command
// from its standard input: the key never shows on a command line, where
// every local user could read it in the process list.  The key's alphabet
// (letters, digits, '_', '-') needs no quoting there.
std::string keychain_store_command(std::string_view key) {
    std::string line = "add-generic-password -U -s ";
    line += kKeyService;
    line += " -a ";
    line += kKeyAccount;
    line += " -l \"";
    line += kKeyLabel;
    line += "\" -w ";
    line += key;
    line += '\n';
    return line;
}

Result<void> store_in_keychain(std::string_view key) {
    Command cmd;
    cmd.program = tool_paths().security;
    cmd.args = {"-i"};
    cmd.input_data = keychain_store_command(key);
    auto run = run_process(cmd);
    if (!run.ok()) return std::move(run).error().context("cannot run " + path_display(cmd.program));
    // In interactive mode a failed command need not change the exit status:
    // anything on standard error counts as a failure too.
    std::string err = lossy_utf8(run->err);
    // The tool might echo the command line it read; the key never goes on
    // into an error text.
    for (size_t at = err.find(key); !key.empty() && at != std::string::npos; at = err.find(key, at))
        err.replace(at, key.size(), "…");
    std::string_view reason = trim_unicode(err);
    if (!run->success() || !reason.empty())
        return Error("\"" + path_display(cmd.program) + "\" failed: " + std::string(reason));
    return {};
}

void delete_from_keychain() {
    Command cmd;
    cmd.program = tool_paths().security;
    cmd.args = {"delete-generic-password", "-s", kKeyService, "-a", kKeyAccount};
    (void)run_process(cmd);
}

const SecretItemId& secret_item() {
    static const SecretItemId id{kKeyService, kKeyAccount};
    return id;
}

// Removes a file; a missing one is no error.
Result<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return Error::last_os().context("cannot remove " + path_display(path));
}

// email: a string or null.
bool read_email(const json::Value& v, std::optional<std::string>& email) {
    if (v.is_null()) {
        email.reset();
        return true;
    }
    if (!v.is_string()) return false;
    email = v.as_string();
    return true;
}

std::optional<Account> account_from_array(const json::Array& items) {
    if (items.size() != 3 || !items[1].is_string() || !items[2].is_string()) return std::nullopt;
    Account account;
    if (!read_email(items[0], account.email)) return std::nullopt;
    account.prefix = items[1].as_string();
    account.store = items[2].as_string();
    return account;
}

// Members in any order, others skipped; each known member at most once.
std::optional<Account> account_from_object(const json::Object& object) {
    Account account;
    bool email = false, prefix = false, store = false;
    for (const auto& [name, value] : object) {
        if (name == "email") {
            if (email || !read_email(value, account.email)) return std::nullopt;
            email = true;
        } else if (name == "prefix" || name == "store") {
            bool& seen = name == "prefix" ? prefix : store;
            if (seen || !value.is_string()) return std::nullopt;
            (name == "prefix" ? account.prefix : account.store) = value.as_string();
            seen = true;
        }
    }
    if (!prefix || !store) return std::nullopt;
    return account;
}

}  // namespace

std::string account_file_path(const KeyStore& store) { return path_join(store.paths.store_dir, "account.json"); }

json::Value to_json(const Account& account) {
    return json::Object{
        {"email", account.email ? json::Value(*account.email) : json::Value()},
        {"prefix", account.prefix},
        {"store", account.store},
    };
}

Result<void> save_login(const KeyStore& store, std::string_view key, const std::optional<std::string>& email) {
    VT_TRY(check_key_format(key));

    Account account;
    account.email = email;
    account.prefix = std::string(key.substr(0, kKeyPrefixLength));
    if (store.file_store) {
        VT_TRY(write_atomic(key_file_path(store), key));
        account.store = kStoreTextFile;
    } else if (host_kind() == HostKind::MacOS) {
        VT_TRY(store_in_keychain(key));
        account.store = kStoreTextKeychain;
    } else {
        VT_TRY(secret_service_store(secret_item(), kKeyLabel, std::string(key)));
        account.store = kStoreTextKeyring;
    }
    return write_atomic(account_file_path(store), json::to_pretty(to_json(account)));
}

Result<void> logout_account(const KeyStore& store) {
    if (!store.file_store) {
        if (host_kind() == HostKind::MacOS) delete_from_keychain();
        else (void)secret_service_clear(secret_item());
    }
    VT_TRY(remove_file(key_file_path(store)));
    return remove_file(account_file_path(store));
}

std::optional<Account> load_account(const KeyStore& store) {
    auto bytes = read_file_bytes(account_file_path(store));
    if (!bytes.ok() || !is_valid_utf8(*bytes)) return std::nullopt;
    // Every member as written: a repeated member makes the record invalid.
    json::Reader reader(*bytes);
    json::Value value;
    if (!reader.read_value_keep_duplicates(value) || !reader.finish()) return std::nullopt;
    if (const json::Object* object = value.if_object()) return account_from_object(*object);
    if (value.is_array()) return account_from_array(value.as_array());
    return std::nullopt;
}

}  // namespace vantrel
