#include "clients/codex/codex.h"

#include <cerrno>
#include <sys/stat.h>

#include "edit/atomic_file.h"
#include "platform/crypto.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The entry the system writes, members in this order.
toml::Table provider_entry(const std::string& base_url, const std::string& key) {
    toml::Table t;
    t.add("name", toml::Value::string(kProviderName))
        .add("base_url", toml::Value::string(base_url))
        .add("wire_api", toml::Value::string("responses"))
        .add("requires_openai_auth", toml::Value::boolean(true))
        .add("supports_websockets", toml::Value::boolean(false))
        .add("http_headers", toml::Value::inline_table({{kTokenHeader, toml::Value::string(key)}}));
    return t;
}

// The Codex gateway URL without its scheme: the text between the first
// "://" and the next one (or the end); a URL without "://" whole.
std::string_view without_scheme(std::string_view url) {
    const size_t first = url.find("://");
    if (first == std::string_view::npos) return url;
    std::string_view rest = url.substr(first + 3);
    return rest.substr(0, rest.find("://"));
}

std::optional<json::Value> json_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return json::Value(*text);
}

// The member of a record's `previous` that holds a former value of another
// shape than the record's own (see written_record).
constexpr const char* kWrittenMember = "toml";

bool is_value_form(toml::Form form) {
    return form == toml::Form::Value || form == toml::Form::Array || form == toml::Form::Inline;
}

}  // namespace

Result<json::Value> written_record(const toml::Document& document, const toml::Path& path) {
    const toml::Node node = document.find(path);
    std::string text = document.sections_text(path);
    if (is_value_form(node.form()) || text.empty() || node.form() == toml::Form::Dotted) {
        // A document of its own that holds the value (or the table's
        // members) at the same path.
        toml::Document own;
        if (path.size() > 1) VT_TRY(own.add_implicit_table(toml::Path(path.begin(), path.end() - 1)));
        if (is_value_form(node.form())) VT_TRY(own.set(path, toml::Value::written(node), node.trail()));
        else VT_TRY(own.set_table(path, toml::Table::from(node)));
        text = own.text();
    }
    return json::Value(json::Object{{kWrittenMember, std::move(text)}});
}

Result<bool> put_back_written(toml::Document& document, const toml::Path& path,
                              const std::optional<json::Value>& previous) {
    const json::Object* record = previous ? previous->if_object() : nullptr;
    const json::Value* member = record ? record->find(kWrittenMember) : nullptr;
    const std::string* text = member ? member->if_string() : nullptr;
    if (!text) return false;
    auto saved = toml::Document::parse(*text);
    if (!saved.ok()) return saved_table_error(std::move(saved).error());
    const toml::Node node = saved->find(path);
    if (!node) return saved_table_error(Error("no " + toml::path_text(path) + " in it"));
    if (is_value_form(node.form())) VT_TRY(document.set(path, toml::Value::written(node), node.trail()));
    else VT_TRY(document.set_sections(path, saved->sections_text(path)));
    return true;
}

std::string codex_config_path(const Paths& paths) {
    if (!paths.overridden) {
        if (auto dir = location_var("CODEX_HOME")) return path_join(*dir, "config.toml");
    }
    return path_join(path_join(paths.home, ".codex"), "config.toml");
}

Result<toml::Document> load_codex_config(const std::string& path) {
    FileStamp stamp;
    return load_codex_config(path, stamp);
}

namespace {

// The document of `bytes`, read from `path`.
Result<toml::Document> codex_config_of(Result<std::string> bytes, const std::string& path) {
    if (!bytes.ok()) {
        if (bytes.error().os_code() == ENOENT) return toml::Document();
        return std::move(bytes).error().context("nie mogę odczytać " + path_display(path));
    }
    if (!is_valid_utf8(*bytes))
        return Error("stream did not contain valid UTF-8").context("nie mogę odczytać " + path_display(path));
    auto doc = toml::Document::parse(std::move(*bytes));
    if (!doc.ok()) return std::move(doc).error().context(path_display(path) + " nie jest poprawnym TOML-em");
    return doc;
}

}  // namespace

Result<toml::Document> load_codex_config(const std::string& path, FileStamp& stamp) {
    return codex_config_of(read_stamped(path, stamp), path);
}

Result<toml::Document> load_codex_config(const JournalSession& session, const std::string& path, FileStamp& stamp) {
    return codex_config_of(session.read_client(path, stamp), path);
}

namespace {

// The key in the header of the system's provider entry, whatever the form
// of its table, or none.
std::optional<std::string> written_key(const toml::Document& document) {
    return document.root().find(kProvidersKey).find(kProviderName).find("http_headers").find(kTokenHeader).as_string();
}

}  // namespace

bool holds_gateway_key(const toml::Document& document) { return written_key(document).has_value(); }

Result<bool> write_codex_config(const std::string& store_dir, const std::string& path,
                                const toml::Document& document, FileStamp& expected) {
    VT_TRY(backup_file(store_dir, path));
    // A file that holds the gateway key is for its owner alone: the former
    // bits of the group and of others are not given back.
    return write_if_unchanged(path, document.text(), holds_gateway_key(document) ? 07700u : 07777u, expected);
}

WrittenKeys keys_in_config_copy(std::string_view copy) {
    WrittenKeys found;
    if (!is_valid_utf8(copy)) return found;
    auto parsed = toml::Document::parse(std::string(copy));
    if (!parsed.ok()) return found;
    toml::Document& doc = *parsed;
    const std::optional<std::string> key = written_key(doc);
    if (!key) return found;
    found.keys.push_back(*key);
    // Without the entry and the model_provider that puts it in force, is
    // anything left?
    if (doc.root().find(kModelProviderKey).as_string() == kProviderName) (void)doc.remove({kModelProviderKey});
    if (doc.remove({kProvidersKey, std::string(kProviderName)}).ok()) {
        const toml::Node left = doc.find({kProvidersKey});
        if (left && left.size() == 0) (void)doc.remove({kProvidersKey});
    }
    found.only_ours = trim_unicode(doc.text()).empty();
    return found;
}

namespace {

// Writes the document once, the journal on disk knowing its records before
// the write and settled after it.  `stamp`: the file as it was read.
Result<void> write_recorded(const Paths& paths, JournalSession& journal, const std::string& path,
                            const toml::Document& document, FileStamp& stamp) {
    VT_TRY(journal.save_ahead());
    const FileStamp before = stamp;
    VT_TRY(journal.write_client(path, before,
                                [&] { return write_codex_config(paths.store_dir, path, document, stamp); }));
    journal.keep_written(path, stamp, document.text());
    return journal.save();
}

target::Toml provider_target(const std::string& path) { return {path, {kProvidersKey, std::string(kProviderName)}}; }
target::Toml model_provider_target(const std::string& path) { return {path, {kModelProviderKey}}; }

// A file with bits for the group or others that is about to hold the key:
// its former bits go with the record of the entry, to be given back when
// the key leaves the file.
void note_former_mode(Log& journal, const std::string& path, const toml::Document& document) {
    struct stat st;
    if (!holds_gateway_key(document) || ::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
    Change* entry = find_change(journal, kClientCodexProvider, provider_target(path));
    if (entry && !entry->mode) entry->mode = static_cast<unsigned>(st.st_mode & 07777);
}

// Records the file when the save creates it (under `client`): when it was
// not there as read.
void record_new_file(Log& journal, const std::string& path, const FileStamp& read, std::string_view client) {
    if (!read.exists) record_change(journal, client, target::File{path}, std::nullopt, std::nullopt);
}

struct EntryRecord {
    std::optional<json::Value> previous;
    json::Value applied;
};

// Puts the system's entry into the document; the record to make (previous,
// applied), or none when the entry already reads the same.
Result<std::optional<EntryRecord>> put_provider_entry(toml::Document& doc, const std::string& path,
                                                      const std::string& url, const std::string& key) {
    const std::optional<std::string> before = provider_table_text(doc, kProviderName);
    // The system's own entry, left by an earlier switch whose record is gone,
    // holds nothing of the user's.
    std::optional<json::Value> kept;
    if (!is_system_entry(doc, url)) {
        kept = json_text(entry_record_text(doc, kProviderName));
        // An entry of another shape (a plain value, an array of tables) is
        // kept as written.
        const toml::Node entry = doc.root().find(kProvidersKey).find(kProviderName);
        if (!kept && entry) {
            VT_TRY_ASSIGN(kept, written_record(doc, {kProvidersKey, std::string(kProviderName)}));
        }
    }
    const toml::Node providers = doc.root().find(kProvidersKey);
    if (!providers) {
        // No header of its own: the file shows only the entry's section.
        VT_TRY(doc.add_implicit_table({kProvidersKey}));
    } else if (!providers.is_table() || providers.is_inline_table()) {
        return Error("model_providers w config.toml nie jest tabelą");
    }
    VT_TRY(doc.set_table({kProvidersKey, std::string(kProviderName)}, provider_entry(url, key))
               .context("cannot edit " + path_display(path)));
    const std::optional<std::string> after = provider_table_text(doc, kProviderName);
    if (after == before) return std::optional<EntryRecord>();
    return std::optional<EntryRecord>(EntryRecord{std::move(kept), json::Value(fingerprint(after.value_or("")))});
}

}  // namespace

Result<std::optional<FormerProvider>> put_model_provider(toml::Document& doc, const std::string& path,
                                                         const std::optional<std::string>& value) {
    const toml::Node former = doc.root().find(kModelProviderKey);
    FormerProvider previous{former.as_string(), std::nullopt};
    if (previous.name == value) return std::optional<FormerProvider>();
    previous.record = json_text(previous.name);
    // A value of another shape is kept as written.
    if (!previous.name && former) {
        VT_TRY_ASSIGN(previous.record, written_record(doc, {kModelProviderKey}));
    }
    if (value) {
        VT_TRY(doc.set({kModelProviderKey}, toml::Value::string(*value)).context("cannot edit " + path_display(path)));
    } else {
        VT_TRY(doc.remove({kModelProviderKey}).context("cannot edit " + path_display(path)));
    }
    return std::optional<FormerProvider>(std::move(previous));
}

void record_model_provider(Log& journal, std::string_view client, const std::string& path,
                           const FormerProvider& previous, const std::optional<std::string>& value) {
    if (client == kClientCodexManualOff) {
        record_manual_off(journal, path, previous.name.value_or(""));
        return;
    }
    record_ahead(journal, client, model_provider_target(path), previous.record, json_text(value));
}

void record_manual_off(Log& journal, const std::string& path, const std::string& name) {
    // The user's latest choice is the one to come back: an earlier record of
    // a provider taken out of force gives way.
    const target::Toml target = model_provider_target(path);
    std::erase_if(journal.changes, [&](const Change& c) {
        return c.client == kClientCodexManualOff && targets_equal(c.target, target);
    });
    record_change(journal, kClientCodexManualOff, target, json::Value(name), std::nullopt);
}

std::optional<std::string> provider_table_text(const toml::Document& document, std::string_view name) {
    const toml::Node entry = document.root().find(kProvidersKey).find(name);
    if (!entry.is_table() || entry.is_inline_table()) return std::nullopt;
    return toml::Table::from(entry).text();
}

std::optional<std::string> entry_record_text(const toml::Document& document, std::string_view name) {
    if (auto snapshot = provider_table_text(document, name)) return snapshot;
    // A user's own entry written inline has no snapshot; its members are kept
    // in the same form all the same, so that switching off can put it back
    // (as a table) instead of losing it.
    const toml::Node entry = document.root().find(kProvidersKey).find(name);
    if (entry.is_inline_table()) return toml::Table::from(entry).text();
    return std::nullopt;
}

bool is_system_entry(const toml::Document& document, const std::string& url) {
    const std::optional<std::string> snapshot = provider_table_text(document, kProviderName);
    if (!snapshot) return false;
    const std::optional<std::string> key = written_key(document);
    return key && *snapshot == provider_entry(url, *key).text();
}

void adopt_system_values(const toml::Document& document, const std::string& path, const std::string& url,
                         Log& journal) {
    if (!is_system_entry(document, url)) return;
    const target::Toml entry = provider_target(path);
    if (!find_change(journal, kClientCodexProvider, entry))
        record_change(journal, kClientCodexProvider, entry, std::nullopt,
                      json::Value(fingerprint(*provider_table_text(document, kProviderName))));
    const target::Toml in_force = model_provider_target(path);
    if (document.root().find(kModelProviderKey).as_string() == kProviderName &&
        !find_change(journal, kClientCodexApp, in_force))
        record_change(journal, kClientCodexApp, in_force, std::nullopt, json::Value(std::string(kProviderName)));
}

std::string fingerprint(std::string_view text) {
    std::string out = "sha256:";
    for (char byte : sha256(text)) append_hex_byte(out, static_cast<unsigned char>(byte));
    return out;
}

namespace {

// Puts the system's entry with `key` into the document read from `path`
// and, with `in_force`, the model_provider that puts it in force (recorded
// under "codex-app"); writes the document once, recorded.  Nothing when it
// already reads the same.
Result<void> write_provider_entry(SetupCtx& ctx, const std::string& path, toml::Document& doc, FileStamp& stamp,
                                  const std::string& key, bool in_force) {
    VT_TRY_ASSIGN(auto entry, put_provider_entry(doc, path, ctx.gateway.codex_url, key));
    const std::optional<std::string> ours(kProviderName);
    std::optional<FormerProvider> previous;
    if (in_force) {
        VT_TRY_ASSIGN(previous, put_model_provider(doc, path, ours));
    }
    if (!entry && !previous) return {};
    Log& log = ctx.journal.log();
    record_new_file(log, path, stamp, kClientCodexProvider);
    if (entry) {
        record_change(log, kClientCodexProvider, provider_target(path), std::move(entry->previous),
                      std::move(entry->applied));
        note_former_mode(log, path, doc);
    }
    if (previous) record_model_provider(log, kClientCodexApp, path, *previous, ours);
    return write_recorded(ctx.paths, ctx.journal, path, doc, stamp);
}

}  // namespace

Result<void> ensure_provider_table(SetupCtx& ctx, const std::string& key) {
    const std::string path = codex_config_path(ctx.paths);
    return ctx.journal.unit([&]() -> Result<void> {
        VT_TRY(remove_stale_temporary(path));
        FileStamp stamp;
        VT_TRY_ASSIGN(toml::Document doc, load_codex_config(path, stamp));
        return write_provider_entry(ctx, path, doc, stamp, key, false);
    });
}

Result<bool> renew_provider_key(SetupCtx& ctx, const std::string& key) {
    const std::string path = codex_config_path(ctx.paths);
    bool renewed = false;
    auto heal = [&]() -> Result<void> {
        renewed = false;
        VT_TRY(remove_stale_temporary(path));
        FileStamp stamp;
        auto doc = load_codex_config(path, stamp);
        // A file that cannot be read is left to the switch, which says so.
        if (!doc.ok() || codex_state_of(*doc, ctx.gateway).kind != CodexState::Kind::On || key_in_force(*doc) == key)
            return {};
        VT_TRY(write_provider_entry(ctx, path, *doc, stamp, key, false));
        renewed = true;
        return {};
    };
    VT_TRY(ctx.journal.unit(heal));
    return renewed;
}

std::optional<std::string> key_in_force(const toml::Document& document) {
    const toml::Node headers = document.find({kProvidersKey, std::string(kProviderName), "http_headers"});
    if (!headers.is_inline_table()) return std::nullopt;
    return headers.find(kTokenHeader).as_string();
}

Result<void> switch_codex_config_on(SetupCtx& ctx, const std::string& key) {
    const std::string path = codex_config_path(ctx.paths);
    return ctx.journal.unit([&]() -> Result<void> {
        VT_TRY(remove_stale_temporary(path));
        FileStamp stamp;
        VT_TRY_ASSIGN(toml::Document doc, load_codex_config(path, stamp));
        if (codex_state_of(doc, ctx.gateway).kind == CodexState::Kind::Manual) return {};
        return write_provider_entry(ctx, path, doc, stamp, key, true);
    });
}

Result<void> restore_former_mode(const std::string& path, const toml::Document& document, unsigned former) {
    const unsigned narrowed = former & 07700u;
    struct stat st;
    if (former == narrowed || holds_gateway_key(document) || ::stat(path.c_str(), &st) != 0) return {};
    // Bits changed by hand since are the user's.
    if ((st.st_mode & 07777) != narrowed) return {};
    int rc;
    do {
        rc = ::chmod(path.c_str(), static_cast<mode_t>(former));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Error::last_os();
    return {};
}

CodexState codex_state_of(const toml::Document& doc, const GatewayConfig& gateway) {
    const std::optional<std::string> name = doc.root().find(kModelProviderKey).as_string();
    if (!name) return CodexState{};
    if (*name == kProviderName) return CodexState{CodexState::Kind::On, *name};
    const toml::Node entry = doc.root().find(kProvidersKey).find(*name);
    const std::optional<std::string> base_url = entry.find("base_url").as_string();
    if (base_url && base_url->find(without_scheme(gateway.codex_url)) != std::string::npos)
        return CodexState{CodexState::Kind::Manual, *name};
    return CodexState{};
}

Result<CodexState> codex_state(const Paths& paths, const GatewayConfig& gateway) {
    VT_TRY_ASSIGN(toml::Document doc, load_codex_config(codex_config_path(paths)));
    return codex_state_of(doc, gateway);
}

Result<CodexState> codex_state(const SetupCtx& ctx) {
    FileStamp stamp;
    VT_TRY_ASSIGN(toml::Document doc, load_codex_config(ctx.journal, codex_config_path(ctx.paths), stamp));
    return codex_state_of(doc, ctx.gateway);
}

Error saved_table_error(Error cause) { return std::move(cause).context("zapisana tabela dostawcy"); }

}  // namespace vantrel
