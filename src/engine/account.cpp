/*
 * Writes, reads and deletes account.json, the record of the stored gateway key. save_login checks
 * and stores the key through its backend first, then writes the record with the key's prefix and
 * the place text. logout_account clears the system key store (unless a file store is used), then
 * the key file, then the record. load_account accepts either an object or a three-element array,
 * and only in strict form.
 */
#include "engine/account.h"

#include "edit/atomic_file.h"
#include "engine/key_file.h"
#include "json/reader.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The return after the switch covers a value outside the enum's three members.
const char* place_text(KeyPlace place) {
    switch (place) {
        case KeyPlace::File: return kStoreTextFile;
        case KeyPlace::Keychain: return kStoreTextKeychain;
        case KeyPlace::Keyring: return kStoreTextKeyring;
    }
    return kStoreTextFile;
}

// email: a string or null.
bool read_email(const json::Value& v, std::optional<std::string>& email) {
    // A null email clears any earlier value and is accepted.
    if (v.is_null()) {
        email.reset();
        return true;
    }
    if (!v.is_string()) return false;
    email = v.as_string();
    return true;
}

std::optional<Account> account_from_array(const json::Array& items) {
    // The array form is exactly [email, prefix, store], so [null, "p", "s"] gives no email, prefix
    // "p" and store "s".
    if (items.size() != 3 || !items[1].is_string() || !items[2].is_string()) return std::nullopt;
    Account account;
    if (!read_email(items[0], account.email)) return std::nullopt;
    account.prefix = items[1].as_string();
    account.store = items[2].as_string();
    return account;
}

// Members in any order, others skipped; each known member at most once.
std::optional<Account> account_from_object(const json::Object& object) {
    // The flags reject a repeated member, and unknown names are skipped. A missing email leaves it
    // unset, but prefix and store are required.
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
    // The first 11 characters are taken after check_key_format has passed.
    account.prefix = std::string(key.substr(0, kKeyPrefixLength));
    std::unique_ptr<KeyBackend> backend = key_backend(store);
    // The key is stored before the record is written. A failed store writes no account.json.
    VT_TRY(backend->store(key));
    account.store = place_text(backend->place());
    return write_atomic(account_file_path(store), json::to_pretty(to_json(account)));
}

Result<void> logout_account(const KeyStore& store) {
    // A system key store that cannot be reached is no reason to stay signed
    // in; the key file goes in any case (a key kept there before included).
    if (!store.file_store) (void)system_key_backend(system_key_item())->clear();
    VT_TRY(KeyFileBackend(key_file_path(store)).clear());
    return remove_file(account_file_path(store));
}

std::optional<Account> load_account(const KeyStore& store) {
    auto bytes = read_file_bytes(account_file_path(store));
    if (!bytes.ok() || !is_valid_utf8(*bytes)) return std::nullopt;
    // Every member as written: a repeated member makes the record invalid.
    json::Reader reader(*bytes);
    json::Value value;
    // Repeated members are kept so account_from_object can reject them, and finish() must also
    // succeed for the record to count.
    if (!reader.read_value_keep_duplicates(value) || !reader.finish()) return std::nullopt;
    if (const json::Object* object = value.if_object()) return account_from_object(*object);
    if (value.is_array()) return account_from_array(value.as_array());
    return std::nullopt;
}

}  // namespace vantrel
