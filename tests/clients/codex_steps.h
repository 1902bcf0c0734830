// Codex's model_provider set on its own, in a write of its own: the tests'
// way to build the states a switch, a hand edit or an older version left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clients/codex/codex.h"
#include "edit/journal_session.h"
#include "engine/locations.h"
#include "util/result.h"

namespace vt_test {

// Sets the top-level `model_provider` of Codex's config.toml to `value`, or
// removes it when `value` is none, recording the change under `client` (and
// a file the write creates); nothing is written when nothing changes.
inline vantrel::Result<void> set_model_provider(const vantrel::Paths& paths, vantrel::JournalSession& journal,
                                                std::string_view client, std::optional<std::string> value) {
    using namespace vantrel;
    const std::string path = codex_config_path(paths);
    FileStamp stamp;
    VT_TRY_ASSIGN(toml::Document doc, load_codex_config(path, stamp));
    VT_TRY_ASSIGN(auto previous, put_model_provider(doc, path, value));
    if (!previous) return {};
    if (!stamp.exists) record_change(journal.log(), client, target::File{path}, std::nullopt, std::nullopt);
    record_model_provider(journal.log(), client, path, *previous, value);
    VT_TRY(journal.save_ahead());
    VT_TRY_ASSIGN(const bool written, write_codex_config(paths.store_dir, path, doc, stamp));
    if (!written) return Error("changed meanwhile");
    return journal.save();
}

}  // namespace vt_test
