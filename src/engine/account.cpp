#include "engine/account.h"

#include "edit/atomic_file.h"
#include "engine/key_file.h"
#include "json/reader.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

const char* place_text(KeyPlace place) {
    switch (place) {
        case KeyPlace::File: return kStoreTextFile;
        case KeyPlace::Keychain: return kStoreTextKeychain;
        case KeyPlace::Keyring: return kStoreTextKeyring;
    }
    return kStoreTextFile;
}

// email: a string or null.
bool read_email(json::Reader& r, std::optional<std::string>& email) {
    bool was_null = false;
    if (!r.read_null(was_null)) return false;
    if (was_null) {
        email.reset();
        return true;
    }
    return r.read_string(email.emplace());
}

// The record in either form.  Members of other names are skipped without
// being decoded, so that whatever they hold (a lone surrogate escape, a
// number beyond the double range, deep nesting) cannot spoil the record.
bool read_account(json::Reader& r, Account& account) {
    return r.read_record("struct Account", [&](json::Reader::Form form) {
        if (form == json::Reader::Form::Seq) {
            // Exactly three: email, prefix, store; a fourth fails at the close.
            bool more = false;
            if (!r.next_element(more) || !more || !read_email(r, account.email)) return false;
            if (!r.next_element(more) || !more || !r.read_string(account.prefix)) return false;
            if (!r.next_element(more) || !more || !r.read_string(account.store)) return false;
            return true;
        }
        bool email = false, prefix = false, store = false;
        std::string key;
        bool done = false;
        while (r.next_key(key, done) && !done) {
            if (!r.colon()) return false;
            if (key == "email") {
                if (email) return r.fail(json::duplicate_field("email"));
                if (!read_email(r, account.email)) return false;
                email = true;
            } else if (key == "prefix" || key == "store") {
                bool& seen = key == "prefix" ? prefix : store;
                if (seen) return r.fail(json::duplicate_field(key));
                if (!r.read_string(key == "prefix" ? account.prefix : account.store)) return false;
                seen = true;
            } else if (!r.skip_value()) {
                return false;
            }
        }
        if (r.failed()) return false;
        if (!prefix) return r.fail(json::missing_field("prefix"));
        if (!store) return r.fail(json::missing_field("store"));
        return true;
    });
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
    std::unique_ptr<KeyBackend> backend = key_backend(store);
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
    json::Reader reader(*bytes);
    Account account;
    if (!read_account(reader, account) || !reader.finish()) return std::nullopt;
    return account;
}

}  // namespace vantrel
