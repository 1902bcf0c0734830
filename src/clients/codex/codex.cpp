#include "clients/codex/codex.h"

#include <cerrno>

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

}  // namespace

Result<toml::Document> load_codex_config(const std::string& path) {
    auto bytes = read_file_bytes(path);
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

Result<void> write_codex_config(const std::string& store_dir, const std::string& path,
                                const toml::Document& document) {
    VT_TRY(backup_file(store_dir, path));
    // A file that holds the gateway key is for its owner alone: the former
    // bits of the group and of others are not given back.
    const bool holds_key =
        document.root().find(kProvidersKey).find(kProviderName).find("http_headers").find(kTokenHeader).as_string()
            .has_value();
    return write_keep_mode(path, document.text(), holds_key ? 07700u : 07777u);
}

Result<void> save_codex_config(const Paths& paths, Log& journal, const std::string& path,
                               const toml::Document& document, std::string_view client) {
    if (!path_exists(path)) record_change(journal, client, target::File{path}, std::nullopt, std::nullopt);
    return write_codex_config(paths.store_dir, path, document);
}

std::optional<std::string> provider_table_text(const toml::Document& document, std::string_view name) {
    const toml::Node entry = document.root().find(kProvidersKey).find(name);
    if (!entry.is_table() || entry.is_inline_table()) return std::nullopt;
    return toml::Table::from(entry).text();
}

std::string fingerprint(std::string_view text) {
    std::string out = "sha256:";
    for (char byte : sha256(text)) append_hex_byte(out, static_cast<unsigned char>(byte));
    return out;
}

Result<void> ensure_provider_table(SetupCtx& ctx, const std::string& key) {
    const std::string path = codex_config_path(ctx.paths);
    VT_TRY_ASSIGN(toml::Document doc, load_codex_config(path));
    const std::optional<std::string> before = provider_table_text(doc, kProviderName);
    // A user's own entry written inline has no snapshot; its members are kept
    // in the same form all the same, so that switching off can put it back
    // (as a table) instead of losing it.
    std::optional<std::string> kept = before;
    const toml::Node inline_entry = doc.root().find(kProvidersKey).find(kProviderName);
    if (!kept && inline_entry.is_inline_table()) kept = toml::Table::from(inline_entry).text();
    const toml::Node providers = doc.root().find(kProvidersKey);
    if (!providers) {
        // No header of its own: the file shows only the entry's section.
        VT_TRY(doc.add_implicit_table({kProvidersKey}));
    } else if (!providers.is_table() || providers.is_inline_table()) {
        return Error("model_providers w config.toml nie jest tabelą");
    }
    VT_TRY(doc.set_table({kProvidersKey, std::string(kProviderName)}, provider_entry(ctx.gateway.codex_url, key))
               .context("cannot edit " + path_display(path)));
    const std::optional<std::string> after = provider_table_text(doc, kProviderName);
    if (after == before) return {};
    VT_TRY(save_codex_config(ctx.paths, ctx.journal, path, doc, kClientCodexProvider));
    record_change(ctx.journal, kClientCodexProvider, target::Toml{path, {kProvidersKey, std::string(kProviderName)}},
                  json_text(kept), json::Value(fingerprint(after.value_or(""))));
    return {};
}

Result<void> set_model_provider(const Paths& paths, Log& journal, std::string_view client,
                                std::optional<std::string> value) {
    const std::string path = codex_config_path(paths);
    VT_TRY_ASSIGN(toml::Document doc, load_codex_config(path));
    const std::optional<std::string> current = doc.root().find(kModelProviderKey).as_string();
    if (current == value) return {};
    if (value) {
        VT_TRY(doc.set({kModelProviderKey}, toml::Value::string(*value)).context("cannot edit " + path_display(path)));
    } else {
        VT_TRY(doc.remove({kModelProviderKey}).context("cannot edit " + path_display(path)));
    }
    VT_TRY(save_codex_config(paths, journal, path, doc, client));
    record_change(journal, client, target::Toml{path, {kModelProviderKey}}, json_text(current), json_text(value));
    return {};
}

Result<CodexState> codex_state(const Paths& paths, const GatewayConfig& gateway) {
    VT_TRY_ASSIGN(toml::Document doc, load_codex_config(codex_config_path(paths)));
    const std::optional<std::string> name = doc.root().find(kModelProviderKey).as_string();
    if (!name) return CodexState{};
    if (*name == kProviderName) return CodexState{CodexState::Kind::On, *name};
    const toml::Node entry = doc.root().find(kProvidersKey).find(*name);
    const std::optional<std::string> base_url = entry.find("base_url").as_string();
    if (base_url && base_url->find(without_scheme(gateway.codex_url)) != std::string::npos)
        return CodexState{CodexState::Kind::Manual, *name};
    return CodexState{};
}

Error saved_table_error(Error cause) { return std::move(cause).context("zapisana tabela dostawcy"); }

}  // namespace vantrel
