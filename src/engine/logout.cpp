/*
 * Signs the user out in a fixed order: apps off, account and key removed, session saved, then the
 * store cleaned of what may still hold the key. The cleanup runs as one journal unit, removing
 * stray temporaries and partial backups and stripping written keys from backup copies taken at or
 * after each key's first appearance.
 */
#include "engine/logout.h"

#include <map>

#include "edit/atomic_file.h"
#include "edit/journal_format.h"
#include "engine/account.h"
#include "engine/client_app.h"
#include "engine/key_store.h"
#include "engine/undo.h"
#include "util/file.h"

namespace vantrel {

namespace {

// Every occurrence of `needle` in `text` taken out.
std::string without(std::string text, const std::string& needle) {
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
        text.erase(at, needle.size());
    return text;
}

Result<void> remove_temporaries(const SetupCtx& ctx) {
    for (AppId app : all_apps())
        for (const std::string& file : app.client().written_files(ctx.paths)) VT_TRY(remove_stale_temporary(file));
    const KeyStore store = key_store(ctx.paths);
    // Besides each app's written files, temporaries of the journal, key file and account file are
    // removed too.
    for (const std::string& file : {journal_path(ctx.paths.store_dir), key_file_path(store), account_file_path(store)})
        VT_TRY(remove_stale_temporary(file));
    return remove_partial_backups(ctx.paths.store_dir, true);
}

Result<void> scrub_backups(const std::string& store_dir) {
    // First where each key shows in a copy as the system wrote it, then the
    // copies from then on; one copy's text at a time.
    struct Copy {
        BackupCopy at;
        bool only_ours = false;
    };
    std::vector<Copy> copies;
    std::map<std::string, long long> first_seen;  // a key, and the first second a copy held it
    for (BackupCopy& at : backup_copies(store_dir)) {
        auto text = read_file_bytes(at.path);
        if (!text.ok()) continue;
        Copy copy{std::move(at)};
        for (AppId app : all_apps()) {
            WrittenKeys written = app.client().keys_in_copy(*text);
            for (const std::string& key : written.keys) {
                if (key.empty()) continue;
                // try_emplace records a key's first copy, and a copy read later with an earlier
                // second lowers that entry, so the result is the earliest second whatever the
                // order of the copies.
                auto [it, fresh] = first_seen.try_emplace(key, copy.at.second);
                if (!fresh && copy.at.second < it->second) it->second = copy.at.second;
                copy.only_ours = copy.only_ours || written.only_ours;
            }
        }
        copies.push_back(std::move(copy));
    }
    if (first_seen.empty()) return {};
    for (const Copy& copy : copies) {
        auto read = read_file_bytes(copy.at.path);
        if (!read.ok()) continue;
        std::string text = *read;
        for (const auto& [key, since] : first_seen)
            if (copy.at.second >= since) text = without(std::move(text), key);
        if (text == *read) continue;
        // A copy whose values were all the system's own is deleted whole rather than rewritten.
        if (copy.only_ours) VT_TRY(remove_file(copy.at.path));
        else VT_TRY(replace_backup_copy(copy.at.path, text));
    }
    return {};
}

}  // namespace

Result<void> forget_written_keys(SetupCtx& ctx) {
    // lock_now runs inside the unit, so the removals and rewrites below happen while the store
    // lock is held.
    auto forget = [&]() -> Result<void> {
        VT_TRY(ctx.journal.lock_now());
        VT_TRY(remove_temporaries(ctx));
        return scrub_backups(ctx.paths.store_dir);
    };
    return ctx.journal.unit(forget);
}

Result<std::vector<std::string>> log_out(std::chrono::milliseconds lock_wait) {
    VT_TRY_ASSIGN(EngineSession session, open_session(lock_wait));
    SetupCtx& ctx = session.ctx();
    std::vector<std::string> notes;
    for (AppId app : all_apps()) {
        VT_TRY_ASSIGN(Report report, turn_off(app, ctx));
        for (ReportLine& line : report)
            if (line.kind == ReportKind::Action) notes.push_back(std::move(line.text));
    }
    // The key goes only after every app is off, and the scrub runs only after the session is
    // saved; any earlier error returns first and leaves the key in place.
    VT_TRY(logout_account(key_store(ctx.paths)));
    VT_TRY(session.save());
    VT_TRY(forget_written_keys(ctx));
    return notes;
}

}  // namespace vantrel
