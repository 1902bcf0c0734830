#include "engine/undo.h"

#include <algorithm>
#include <deque>

#include "clients/claude_code/claude_code.h"
#include "clients/claude_desktop/claude_desktop.h"
#include "clients/codex/codex.h"
#include "edit/atomic_file.h"
#include "edit/json_doc.h"
#include "engine/locations.h"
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

// Undoes the changes of one or more journal clients.  A value is put back
// while the file still holds what the system wrote; a value that still is
// the record's former one was never written (a switch cut short before its
// write) and goes silently; anything else was changed by hand and is left.
// Each file is loaded once and written once, at the end.
class Undo {
public:
    Undo(const std::string& store_dir, JournalSession& journal, std::string gateway_url)
        : store_dir_(store_dir), journal_(journal), gateway_url_(std::move(gateway_url)) {}

    Result<void> run(std::string_view client) {
        std::vector<Change> changes = changes_of(journal_.log(), client);
        for (auto it = changes.rbegin(); it != changes.rend(); ++it) VT_TRY(handle(*it));
        return {};
    }

    // A target this very call changed (Codex's model_provider taken out of
    // force): its other records are dropped without a note.
    void changed_here(Target target) { changed_here_.push_back(std::move(target)); }

    // The loaded config.toml of `path`, or nullptr when there is no such file.
    Result<toml::Document*> toml_for(const std::string& path) {
        VT_TRY_ASSIGN(TomlFile * file, toml_file(path));
        return file ? &file->doc : nullptr;
    }
    void mark_toml_dirty(const std::string& path) {
        for (auto& f : tomls_)
            if (path_equal(f.path, path)) f.dirty = true;
    }

    Result<void> finish() {
        // Whatever this call recorded itself is on disk before any file changes.
        VT_TRY(journal_.save_ahead());
        for (const auto& path : deletions_) VT_TRY(delete_created(path));
        for (auto& f : tomls_) {
            if (f.dirty) VT_TRY(write_codex_config(store_dir_, f.path, f.doc));
            if (f.mode && !f.deleted) VT_TRY(restore_former_mode(f.path, f.doc, *f.mode));
        }
        for (auto& doc : docs_)
            if (doc.dirty) VT_TRY(write_json_doc(doc, store_dir_));
        return {};
    }

    Report take_report() { return std::move(report_); }

private:
    struct TomlFile {
        std::string path;
        toml::Document doc;
        bool dirty = false;
        bool deleted = false;
        std::optional<unsigned> mode{};  // the bits to give back once the key is gone
    };

    Result<void> handle(const Change& change) {
        if (auto* t = std::get_if<target::Json>(&change.target)) return json_change(*t, change);
        if (auto* t = std::get_if<target::JsonContainer>(&change.target)) return json_container(*t);
        if (auto* t = std::get_if<target::Toml>(&change.target)) return toml_change(*t, change);
        if (auto* registry = std::get_if<target::Registry>(&change.target)) {
            add(ReportKind::Action, "HKCU\\" + registry->key + "\\" + registry->name + ": tylko na Windows");
        } else if (auto* manual = std::get_if<target::Manual>(&change.target)) {
            add(ReportKind::Action, manual->note);
        } else if (auto* file = std::get_if<target::File>(&change.target)) {
            if (!file->file.empty()) deletions_.push_back(file->file);
        }
        return {};
    }

    void add(ReportKind kind, std::string text) { report_.push_back({kind, std::move(text)}); }

    bool is_changed_here(const Target& t) const {
        for (const auto& here : changed_here_)
            if (targets_equal(here, t)) return true;
        return false;
    }

    // The line of a change that is not put back: none when the value is
    // still the former one or this call changed it, else Skipped.
    void left(const Change& change, bool former, const std::string& file, const std::vector<std::string>& path) {
        if (former || is_changed_here(change.target)) return;
        add(ReportKind::Skipped, skipped_text(file, path));
    }

    Result<void> json_change(const target::Json& t, const Change& change) {
        // Nothing here records a change of the whole document or of a file
        // without a name; one from a foreign journal is left alone.
        if (t.path.empty() || t.file.empty()) {
            add(ReportKind::Skipped, skipped_text(t.file, t.path));
            return {};
        }
        VT_TRY_ASSIGN(JsonDoc * doc, doc_for_path(docs_, t.file));
        const json::Value* current = json_value_at(doc->root, t.path);
        bool ours = change.applied ? (current && *current == *change.applied) : current == nullptr;
        if (!ours) {
            bool former = change.previous ? (current && *current == *change.previous) : current == nullptr;
            left(change, former, t.file, t.path);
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
        if (t.path.empty() || t.file.empty()) return {};
        VT_TRY_ASSIGN(JsonDoc * doc, doc_for_path(docs_, t.file));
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

    Result<TomlFile*> toml_file(const std::string& path) {
        for (auto& f : tomls_)
            if (path_equal(f.path, path)) return &f;
        if (!path_exists(path)) return nullptr;
        VT_TRY_ASSIGN(toml::Document doc, load_codex_config(path));
        tomls_.push_back(TomlFile{path, std::move(doc)});
        return &tomls_.back();
    }

    Result<void> toml_change(const target::Toml& t, const Change& change) {
        TomlFile* file = nullptr;
        if (!t.file.empty()) {
            VT_TRY_ASSIGN(file, toml_file(t.file));
        }
        if (!file) {
            // No file: every value is missing, which is the former one when
            // there was none before.
            left(change, !t.file.empty() && !change.previous, t.file, t.path);
            return {};
        }
        if (change.mode && !file->mode) file->mode = change.mode;
        bool put_back = false, former = false;
        if (t.path.size() == 2 && t.path[0] == kProvidersKey) {
            VT_TRY_ASSIGN(put_back, provider_entry(file->doc, t.path[1], change, former, gateway_url_));
        } else if (t.path.size() == 1 && t.path[0] == kModelProviderKey) {
            VT_TRY_ASSIGN(put_back, model_provider(file->doc, change, former));
        }
        if (!put_back) {
            left(change, former, t.file, t.path);
            return {};
        }
        file->dirty = true;
        add(ReportKind::Done, skipped_text(t.file, t.path) + ": przywrócone");
        return {};
    }

    // The system's provider entry: put back while it still is what we wrote
    // (or, while a write of it was cut short, the system's own entry still).
    static Result<bool> provider_entry(toml::Document& doc, const std::string& name, const Change& change,
                                       bool& former, const std::string& gateway_url) {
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
        // A model_providers made only to hold our entry goes with it; an
        // empty [model_providers] header of the user's stays.
        const toml::Node left = doc.find({kProvidersKey});
        if (left && left.size() == 0 && left.form() != toml::Form::Section) VT_TRY(doc.remove({kProvidersKey}));
        return true;
    }

    // The top-level `model_provider`: put back while it still holds what we set.
    static Result<bool> model_provider(toml::Document& doc, const Change& change, bool& former) {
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

    // A file the system created goes again when nothing of the user's is in it.
    Result<void> delete_created(const std::string& path) {
        TomlFile* loaded_toml = nullptr;
        for (auto& f : tomls_)
            if (path_equal(f.path, path)) loaded_toml = &f;
        if (JsonDoc* loaded = find_json_doc(docs_, path)) {
            if (!loaded->root.empty()) return {};
            loaded->dirty = false;
        } else if (loaded_toml) {
            // Judged as it is about to be written, so that a file left blank
            // is deleted instead of written.
            if (!trim_unicode(loaded_toml->doc.text()).empty()) return {};
            loaded_toml->dirty = false;
            loaded_toml->deleted = true;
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
    JournalSession& journal_;
    const std::string gateway_url_;
    Report report_;
    std::deque<JsonDoc> docs_;
    std::deque<TomlFile> tomls_;
    std::vector<std::string> deletions_;
    std::vector<Target> changed_here_;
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

Result<Report> revert_client(const std::string& store_dir, JournalSession& journal, std::string_view client) {
    Undo undo(store_dir, journal, load_gateway_config().codex_url);
    VT_TRY(undo.run(client));
    VT_TRY(undo.finish());
    std::erase_if(journal.log().changes, [&](const Change& c) { return c.client == client; });
    return undo.take_report();
}

Result<Report> turn_off(AppId app, SetupCtx& ctx) {
    Report report;
    Undo undo(ctx.paths.store_dir, ctx.journal, ctx.gateway.codex_url);
    if (app == AppId::Codex) {
        // On the document the undo writes, so that config.toml is written once.
        const std::string path = codex_config_path(ctx.paths);
        auto doc = undo.toml_for(path);
        if (doc.ok() && *doc) {
            adopt_system_values(**doc, path, ctx.gateway.codex_url, ctx.journal.log());
            CodexState state = codex_state_of(**doc, ctx.gateway);
            if (state.kind == CodexState::Kind::Manual) {
                VT_TRY((*doc)->remove({kModelProviderKey}).context("cannot edit " + path_display(path)));
                undo.mark_toml_dirty(path);
                record_manual_off(ctx.journal.log(), path, state.name);
                undo.changed_here(target::Toml{path, {kModelProviderKey}});
                report.push_back({ReportKind::Done, "Codex: ręcznie dodany dostawca `" + state.name + "` wyłączony"});
            }
        }
    }
    const std::vector<const char*> clients = app_clients(app);
    for (const char* client : clients) VT_TRY(undo.run(client));
    VT_TRY(undo.finish());
    std::erase_if(ctx.journal.log().changes, [&](const Change& c) {
        return std::find(clients.begin(), clients.end(), std::string_view(c.client)) != clients.end();
    });
    for (auto& line : undo.take_report()) report.push_back(std::move(line));
    return report;
}

}  // namespace vantrel
