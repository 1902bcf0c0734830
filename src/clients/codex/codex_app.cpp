#include "clients/codex/codex_app.h"

#include "clients/codex/codex.h"
#include "engine/reverter.h"
#include "util/file.h"
#include "util/path.h"

namespace vantrel {

namespace {

bool codex_installed(const Paths& paths) {
    if (path_exists("/Applications/Codex.app") || path_exists("/Applications/ChatGPT.app")) return true;
    std::string dir = path_parent(codex_config_path(paths));
    return !dir.empty() && path_exists(dir);
}

// The system's provider entry: put back while it still is what we wrote
// (or, while a write of it was cut short, the system's own entry still).
Result<bool> put_back_entry(toml::Document& doc, const std::string& name, const Change& change, bool& former,
                            const std::string& gateway_url) {
    std::optional<std::string> snapshot = provider_table_text(doc, name);
    bool ours = change.applied ? (snapshot && *change.applied == json::Value(fingerprint(*snapshot))) ||
                                     (name == kProviderName && is_system_entry(doc, gateway_url))
                               : !snapshot;
    if (!ours) {
        const std::string* previous = change.previous ? change.previous->if_string() : nullptr;
        std::optional<std::string> now = entry_record_text(doc, name);
        former = previous ? now == *previous : !now;
        return false;
    }
    const toml::Node providers = doc.find({kProvidersKey});
    if (!providers.is_table() || providers.is_inline_table()) return Error("model_providers zniknęło");
    const std::string* previous = change.previous ? change.previous->if_string() : nullptr;
    if (previous) {
        auto saved = toml::Document::parse(*previous);
        if (!saved.ok()) return saved_table_error(std::move(saved).error());
        VT_TRY(doc.set_table({kProvidersKey, name}, toml::Table::from(saved->root())));
    } else {
        VT_TRY_ASSIGN(const bool written, put_back_written(doc, {kProvidersKey, name}, change.previous));
        if (!written) VT_TRY(doc.remove({kProvidersKey, name}));
    }
    // A model_providers made only to hold our entry goes with it; an empty
    // [model_providers] header of the user's stays.
    const toml::Node left = doc.find({kProvidersKey});
    if (left && left.size() == 0 && left.form() != toml::Form::Section) VT_TRY(doc.remove({kProvidersKey}));
    return true;
}

// The top-level `model_provider`: put back while it still holds what we set.
Result<bool> put_back_model_provider(toml::Document& doc, const Change& change, bool& former) {
    std::optional<std::string> current = doc.find({kModelProviderKey}).as_string();
    const std::string* applied = change.applied ? change.applied->if_string() : nullptr;
    const std::string* previous = change.previous ? change.previous->if_string() : nullptr;
    bool ours = applied ? current == *applied : !current;
    if (!ours) {
        former = previous ? current == *previous : !current;
        return false;
    }
    if (previous) {
        VT_TRY(doc.set({kModelProviderKey}, toml::Value::string(*previous)));
    } else {
        VT_TRY_ASSIGN(const bool written, put_back_written(doc, {kModelProviderKey}, change.previous));
        if (!written) VT_TRY(doc.remove({kModelProviderKey}));
    }
    return true;
}

// config.toml as the undo meets it: the provider entry and model_provider
// are put back, any other key is left.
class CodexToml final : public TomlRules {
public:
    Result<toml::Document> load(const std::string& path, FileStamp& stamp) const override {
        return load_codex_config(path, stamp);
    }

    Result<bool> put_back(toml::Document& doc, const target::Toml& target, const Change& change,
                          const GatewayConfig& gateway, bool& former) const override {
        const std::vector<std::string>& path = target.path;
        if (path.size() == 2 && path[0] == kProvidersKey)
            return put_back_entry(doc, path[1], change, former, gateway.codex_url);
        if (path.size() == 1 && path[0] == kModelProviderKey) return put_back_model_provider(doc, change, former);
        return false;
    }

    Result<bool> write(const std::string& store_dir, const std::string& path, const toml::Document& doc,
                       FileStamp& expected) const override {
        return write_codex_config(store_dir, path, doc, expected);
    }

    Result<void> restore_mode(const std::string& path, const toml::Document& doc, unsigned former) const override {
        return restore_former_mode(path, doc, former);
    }
};

class CodexApp final : public ClientApp {
public:
    CodexApp()
        : ClientApp({.id = "codex",
                     .name = "Codex",
                     .covers = {"CLI", "aplikacja Codex"},
                     .after_switch = "zamknij i otwórz aplikację Codex; CLI od razu",
                     .journal_clients = {kClientCodexApp, kClientCodexProvider},
                     .bundle_id = "com.openai.codex"}) {}

    AppReading status(const SetupCtx& ctx) const override {
        if (!codex_installed(ctx.paths)) return {AppState::NotInstalled, "nie znaleziono"};
        auto state = codex_state(ctx);
        if (!state.ok()) return {AppState::Off, state.error().message()};
        switch (state->kind) {
            case CodexState::Kind::On:
                return {AppState::On, "dostawca vantrel"};
            case CodexState::Kind::Manual:
                return {AppState::Manual, "ręcznie dodany dostawca `" + state->name + "`"};
            case CodexState::Kind::Other:
                break;
        }
        return {AppState::Off, "oryginalny dostawca"};
    }

    Result<Report> switch_on(SetupCtx& ctx, const std::string& key) const override {
        auto on = [&]() -> Result<void> {
            // The user's own provider that an earlier switch-off took out of
            // force comes back instead of ours.
            if (!changes_of(ctx.journal.log(), kClientCodexManualOff).empty()) {
                VT_TRY(revert_journal_client(ctx.paths.store_dir, ctx.journal, kClientCodexManualOff,
                                             ctx.gateway, &toml_));
                return {};
            }
            return switch_codex_config_on(ctx, key);
        };
        VT_TRY(ctx.journal.unit(on));
        return Report{{ReportKind::Done, "Codex: dostawca vantrel w użyciu"}};
    }

    // A provider entry of the user's own that points at the gateway is taken
    // out of force, on the document the undo writes, so that config.toml is
    // written once.
    Result<Report> before_off(SetupCtx& ctx, Reverter& reverter) const override {
        Report report;
        const std::string path = codex_config_path(ctx.paths);
        // A file that cannot be read is the undo's error, met again below.
        auto doc = reverter.toml_for(path);
        if (!doc.ok() || !*doc) return report;
        adopt_system_values(**doc, path, ctx.gateway.codex_url, ctx.journal.log());
        CodexState state = codex_state_of(**doc, ctx.gateway);
        if (state.kind != CodexState::Kind::Manual) return report;
        VT_TRY((*doc)->remove({kModelProviderKey}).context("cannot edit " + path_display(path)));
        reverter.mark_toml_dirty(path);
        record_manual_off(ctx.journal.log(), path, state.name);
        reverter.changed_here(target::Toml{path, {kModelProviderKey}});
        report.push_back({ReportKind::Done, "Codex: ręcznie dodany dostawca `" + state.name + "` wyłączony"});
        return report;
    }

    // A provider entry in force that holds another key gets the stored one.
    Result<std::vector<std::string>> repair(SetupCtx& ctx, const std::string& key) const override {
        VT_TRY_ASSIGN(const bool renewed, renew_provider_key(ctx, key));
        if (!renewed) return std::vector<std::string>{};
        return std::vector<std::string>{"Codex: nowy klucz w tabeli dostawcy"};
    }

    const TomlRules* toml_rules() const override { return &toml_; }

    std::vector<std::string> written_files(const Paths& paths) const override { return {codex_config_path(paths)}; }

    WrittenKeys keys_in_copy(std::string_view copy) const override { return keys_in_config_copy(copy); }

private:
    CodexToml toml_;
};

}  // namespace

const ClientApp& codex_app() {
    static const CodexApp app;
    return app;
}

}  // namespace vantrel
