#include "engine/undo.h"

#include <deque>

#include "clients/claude_code/claude_code.h"
#include "clients/claude_desktop/claude_desktop.h"
#include "clients/codex/codex.h"
#include "edit/atomic_file.h"
#include "edit/json_doc.h"
#include "toml/toml.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

std::string skipped_text(const std::string& file, const std::vector<std::string>& path) {
    std::string out = path_display(file) + " › ";
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) out += '.';
        out += path[i];
    }
    return out;
}

// Whether a file name has the extension "toml" (after its last '.', where
// that '.' is not the name's first character).
bool has_toml_extension(std::string_view path) {
    std::string_view name = path_file_name(path);
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "toml";
}

class Undo {
public:
    Undo(const std::string& store_dir) : store_dir_(store_dir) {}

    Result<void> handle(const Change& change) {
        if (auto* t = std::get_if<target::Json>(&change.target)) return json_change(*t, change);
        if (auto* t = std::get_if<target::JsonContainer>(&change.target)) return json_container(*t);
        if (auto* t = std::get_if<target::Toml>(&change.target)) return toml_change(*t, change);
        if (auto* t = std::get_if<target::Registry>(&change.target)) {
            add(ReportKind::Action, "HKCU\\" + t->key + "\\" + t->name + ": tylko na Windows");
        } else if (auto* t = std::get_if<target::Manual>(&change.target)) {
            add(ReportKind::Action, t->note);
        } else if (auto* t = std::get_if<target::File>(&change.target)) {
            deletions_.push_back(t->file);
        }
        return {};
    }

    Result<void> finish() {
        for (const auto& path : deletions_) VT_TRY(delete_created(path));
        for (auto& doc : docs_)
            if (doc.dirty) VT_TRY(write_json_doc(doc, store_dir_));
        return {};
    }

    Report take_report() { return std::move(report_); }

private:
    void add(ReportKind kind, std::string text) { report_.push_back({kind, std::move(text)}); }

    Result<void> json_change(const target::Json& t, const Change& change) {
        VT_TRY_ASSIGN(JsonDoc * doc, doc_for_path(docs_, t.file));
        if (t.path.empty()) {
            // Nothing here records a change of the whole document; one from a
            // foreign journal is left alone.
            add(ReportKind::Skipped, skipped_text(t.file, t.path));
            return {};
        }
        const json::Value* current = json_value_at(doc->root, t.path);
        bool ours = change.applied ? (current && *current == *change.applied) : current == nullptr;
        if (!ours) {
            add(ReportKind::Skipped, skipped_text(t.file, t.path));
            return {};
        }
        put_back(*doc, t.path, change.previous);
        add(ReportKind::Done, skipped_text(t.file, t.path) + ": przywrócone");
        return {};
    }

    // Puts `previous` back at `path`, or removes the member when there was
    // none.  A missing object on the way is made anew (empty); a value on
    // the way that is not an object leaves the document as it is.
    static void put_back(JsonDoc& doc, const std::vector<std::string>& path,
                         const std::optional<json::Value>& previous) {
        json::Object* parent = &doc.root;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            json::Value* next = parent->find(path[i]);
            if (!next) next = &parent->set(path[i], json::Object{});
            parent = next->if_object();
            if (!parent) return;
        }
        if (previous) parent->set(path.back(), *previous);
        else parent->remove(path.back());
        doc.dirty = true;
    }

    Result<void> json_container(const target::JsonContainer& t) {
        VT_TRY_ASSIGN(JsonDoc * doc, doc_for_path(docs_, t.file));
        if (t.path.empty()) return {};
        const json::Value* value = json_value_at(doc->root, t.path);
        if (!value || !value->is_object() || !value->as_object().empty()) return {};
        json::Object* parent = &doc->root;
        if (t.path.size() > 1) {
            std::vector<std::string> parent_path(t.path.begin(), t.path.end() - 1);
            // json_value_at found the value, so every step is an object.
            parent = const_cast<json::Value*>(json_value_at(doc->root, parent_path))->if_object();
        }
        if (parent->remove(t.path.back())) doc->dirty = true;
        return {};
    }

    Result<void> toml_change(const target::Toml& t, const Change& change) {
        if (!path_exists(t.file)) {
            add(ReportKind::Skipped, skipped_text(t.file, t.path));
            return {};
        }
        VT_TRY_ASSIGN(toml::Document doc, load_codex_config(t.file));
        bool put_back = false;
        if (t.path.size() == 2 && t.path[0] == kProvidersKey) {
            VT_TRY_ASSIGN(put_back, provider_entry(doc, t.path[1], change));
        } else if (t.path.size() == 1 && t.path[0] == kModelProviderKey) {
            VT_TRY_ASSIGN(put_back, model_provider(doc, change));
        }
        if (!put_back) {
            add(ReportKind::Skipped, skipped_text(t.file, t.path));
            return {};
        }
        VT_TRY(write_codex_config(store_dir_, t.file, doc));
        add(ReportKind::Done, skipped_text(t.file, t.path) + ": przywrócone");
        return {};
    }

    // The system's provider entry: put back while it still is what we wrote.
    static Result<bool> provider_entry(toml::Document& doc, const std::string& name, const Change& change) {
        std::optional<std::string> snapshot = provider_table_text(doc, name);
        bool ours = change.applied ? snapshot && *change.applied == json::Value(fingerprint(*snapshot)) : !snapshot;
        if (!ours) return false;
        const toml::Node providers = doc.find({kProvidersKey});
        if (!providers.is_table() || providers.is_inline_table()) return Error("model_providers zniknęło");
        const std::string* previous = change.previous ? change.previous->if_string() : nullptr;
        if (previous) {
            auto saved = toml::Document::parse(*previous);
            if (!saved.ok()) return saved_table_error(std::move(saved).error());
            VT_TRY(doc.set_table({kProvidersKey, name}, toml::Table::from(saved->root())));
        } else {
            VT_TRY(doc.remove({kProvidersKey, name}));
        }
        if (doc.find({kProvidersKey}).size() == 0) VT_TRY(doc.remove({kProvidersKey}));
        return true;
    }

    // The top-level `model_provider`: put back while it still holds what we set.
    static Result<bool> model_provider(toml::Document& doc, const Change& change) {
        std::optional<std::string> current = doc.find({kModelProviderKey}).as_string();
        const std::string* applied = change.applied ? change.applied->if_string() : nullptr;
        bool ours = applied ? current == *applied : !current;
        if (!ours) return false;
        const std::string* previous = change.previous ? change.previous->if_string() : nullptr;
        if (previous) {
            VT_TRY(doc.set({kModelProviderKey}, toml::Value::string(*previous)));
        } else {
            VT_TRY(doc.remove({kModelProviderKey}));
        }
        return true;
    }

    // A file the system created goes again when nothing of the user's is in it.
    Result<void> delete_created(const std::string& path) {
        if (JsonDoc* loaded = find_json_doc(docs_, path)) {
            if (!loaded->root.empty()) return {};
            loaded->dirty = false;
        } else if (has_toml_extension(path)) {
            auto bytes = read_file_bytes(path);
            if (!bytes.ok() || !is_valid_utf8(*bytes) || !trim_unicode(*bytes).empty()) return {};
        } else if (!path_exists(path)) {
            return {};
        }
        VT_TRY(remove_file(path));
        add(ReportKind::Done, path_display(path) + ": usunięty");
        return {};
    }

    const std::string& store_dir_;
    Report report_;
    std::deque<JsonDoc> docs_;
    std::vector<std::string> deletions_;
};

}  // namespace

std::vector<const char*> app_clients(AppId app) {
    switch (app) {
        case AppId::Codex:
            return {kClientCodexApp, kClientCodexProvider};
        case AppId::ClaudeCode:
            return {kClientClaudeCode, kClientEditors};
        case AppId::ClaudeDesktop:
            return {kClientClaudeDesktop};
    }
    return {};
}

Result<Report> revert_client(const std::string& store_dir, Log& journal, std::string_view client) {
    std::vector<Change> changes = changes_of(journal, client);
    Undo undo(store_dir);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) VT_TRY(undo.handle(*it));
    VT_TRY(undo.finish());
    std::erase_if(journal.changes, [&](const Change& c) { return c.client == client; });
    return undo.take_report();
}

Result<Report> turn_off(AppId app, SetupCtx& ctx) {
    Report report;
    if (app == AppId::Codex) {
        auto state = codex_state(ctx.paths, ctx.gateway);
        if (state.ok() && state->kind == CodexState::Kind::Manual) {
            VT_TRY(set_model_provider(ctx.paths, ctx.journal, kClientCodexManualOff, std::nullopt));
            report.push_back({ReportKind::Done, "Codex: ręcznie dodany dostawca `" + state->name + "` wyłączony"});
        }
    }
    for (const char* client : app_clients(app)) {
        VT_TRY_ASSIGN(Report part, revert_client(ctx.paths.store_dir, ctx.journal, client));
        for (auto& line : part) report.push_back(std::move(line));
    }
    return report;
}

}  // namespace vantrel
