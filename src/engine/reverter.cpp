#include "engine/reverter.h"

#include <algorithm>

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

// Puts `previous` back at `path`, or removes the member when there was
// none.  A missing object on the way is made anew (empty); a value on the
// way that is not an object leaves the document as it is.
void put_back(JsonDoc& doc, const std::vector<std::string>& path, const std::optional<json::Value>& previous) {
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

}  // namespace

Reverter::Reverter(std::string store_dir, JournalSession& journal, GatewayConfig gateway, const TomlRules* toml)
    : store_dir_(std::move(store_dir)), journal_(journal), gateway_(std::move(gateway)), toml_(toml) {}

Result<void> Reverter::run(std::string_view client) {
    std::vector<Change> changes = changes_of(journal_.log(), client);
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) VT_TRY(handle(*it));
    return {};
}

void Reverter::changed_here(Target target) { changed_here_.push_back(std::move(target)); }

Result<toml::Document*> Reverter::toml_for(const std::string& path) {
    VT_TRY_ASSIGN(TomlFile * file, toml_file(path));
    return file ? &file->doc : nullptr;
}

void Reverter::mark_toml_dirty(const std::string& path) {
    for (auto& f : tomls_)
        if (path_equal(f.path, path)) f.dirty = true;
}

Result<void> Reverter::finish() {
    VT_TRY(journal_.save_ahead());
    for (const auto& path : deletions_) VT_TRY(delete_created(path));
    for (auto& f : tomls_) {
        if (f.dirty) {
            const FileStamp before = f.stamp;
            VT_TRY(journal_.write_client(f.path, before,
                                         [&] { return toml_->write(store_dir_, f.path, f.doc, f.stamp); }));
        }
        if (f.mode && !f.deleted) {
            VT_TRY(journal_.lock_now());
            VT_TRY(toml_->restore_mode(f.path, f.doc, *f.mode));
            // The file written, with the bits given back.
            const FileStamp now = file_stamp(f.path);
            FileStamp written = f.stamp;
            written.mode = now.mode;
            if (now == written) f.stamp = now;
        }
        if (f.dirty) journal_.keep_written(f.path, f.stamp, f.doc.text());
    }
    for (auto& doc : docs_) {
        if (!doc.dirty) continue;
        const FileStamp before = doc.stamp;
        VT_TRY(journal_.write_client(doc.path, before, [&] { return write_json_doc(doc, store_dir_, journal_); }));
    }
    return {};
}

Result<void> Reverter::handle(const Change& change) {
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

void Reverter::add(ReportKind kind, std::string text) { report_.push_back({kind, std::move(text)}); }

bool Reverter::is_changed_here(const Target& t) const {
    for (const auto& here : changed_here_)
        if (targets_equal(here, t)) return true;
    return false;
}

// The line of a change that is not put back: none when the value is still
// the former one or this call changed it, else Skipped.
void Reverter::left(const Change& change, bool former, const std::string& file,
                    const std::vector<std::string>& path) {
    if (former || is_changed_here(change.target)) return;
    add(ReportKind::Skipped, skipped_text(file, path));
}

// The document of `path`, loaded on first use; a stale temporary file that
// a write of it left goes then (the unit keeps every other writer out).
Result<JsonDoc*> Reverter::json_doc(const std::string& path) {
    if (JsonDoc* loaded = find_json_doc(docs_, path)) return loaded;
    VT_TRY(remove_stale_temporary(path));
    return doc_for_path(docs_, path);
}

Result<void> Reverter::json_change(const target::Json& t, const Change& change) {
    // Nothing here records a change of the whole document or of a file
    // without a name; one from a foreign journal is left alone.
    if (t.path.empty() || t.file.empty()) {
        add(ReportKind::Skipped, skipped_text(t.file, t.path));
        return {};
    }
    VT_TRY_ASSIGN(JsonDoc * doc, json_doc(t.file));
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

Result<void> Reverter::json_container(const target::JsonContainer& t) {
    if (t.path.empty() || t.file.empty()) return {};
    VT_TRY_ASSIGN(JsonDoc * doc, json_doc(t.file));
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

Result<Reverter::TomlFile*> Reverter::toml_file(const std::string& path) {
    for (auto& f : tomls_)
        if (path_equal(f.path, path)) return &f;
    if (!toml_) return nullptr;
    VT_TRY(remove_stale_temporary(path));
    if (!path_exists(path)) return nullptr;
    FileStamp stamp;
    VT_TRY_ASSIGN(toml::Document doc, toml_->load(path, stamp));
    tomls_.push_back(TomlFile{path, std::move(doc), stamp});
    return &tomls_.back();
}

Result<void> Reverter::toml_change(const target::Toml& t, const Change& change) {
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
    bool former = false;
    VT_TRY_ASSIGN(const bool restored, toml_->put_back(file->doc, t, change, gateway_, former));
    if (!restored) {
        left(change, former, t.file, t.path);
        return {};
    }
    file->dirty = true;
    add(ReportKind::Done, skipped_text(t.file, t.path) + ": przywrócone");
    return {};
}

// A file the system created goes again when nothing of the user's is in it.
Result<void> Reverter::delete_created(const std::string& path) {
    VT_TRY(remove_stale_temporary(path));
    TomlFile* loaded_toml = nullptr;
    for (auto& f : tomls_)
        if (path_equal(f.path, path)) loaded_toml = &f;
    FileStamp stamp;
    if (JsonDoc* loaded = find_json_doc(docs_, path)) {
        if (!loaded->root.empty()) return {};
        loaded->dirty = false;
        stamp = loaded->stamp;
    } else if (loaded_toml) {
        // Judged as it is about to be written, so that a file left blank
        // is deleted instead of written.
        if (!trim_unicode(loaded_toml->doc.text()).empty()) return {};
        loaded_toml->dirty = false;
        loaded_toml->deleted = true;
        stamp = loaded_toml->stamp;
    } else if (has_toml_extension(path)) {
        auto bytes = read_stamped(path, stamp);
        if (!bytes.ok() || !is_valid_utf8(*bytes) || !trim_unicode(*bytes).empty()) return {};
    } else {
        stamp = file_stamp(path);
        if (!stamp.exists) return {};
    }
    VT_TRY(journal_.write_client(path, stamp, [&] { return remove_if_unchanged(path, stamp); }));
    add(ReportKind::Done, path_display(path) + ": usunięty");
    return {};
}

Result<Report> revert_journal_client(const std::string& store_dir, JournalSession& journal, std::string_view client,
                                     const GatewayConfig& gateway, const TomlRules* toml) {
    Report report;
    auto undo = [&]() -> Result<void> {
        Reverter reverter(store_dir, journal, gateway, toml);
        VT_TRY(reverter.run(client));
        VT_TRY(reverter.finish());
        std::erase_if(journal.log().changes, [&](const Change& c) { return c.client == client; });
        report = reverter.take_report();
        return {};
    };
    VT_TRY(journal.unit(undo));
    return report;
}

}  // namespace vantrel
