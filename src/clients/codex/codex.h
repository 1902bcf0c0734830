// Codex: the provider entry `vantrel` inside `model_providers` of Codex's
// config.toml, and the top-level `model_provider` that puts it in force.
//
// The file belongs to the user: it is edited as a TOML document that keeps
// everything it does not touch, backed up before each rewrite, and every
// change is recorded in the journal.  The entry holds the gateway key, so the
// journal keeps a fingerprint of the written entry instead of its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edit/journal.h"
#include "engine/locations.h"
#include "engine/session.h"
#include "toml/toml.h"
#include "util/result.h"

namespace vantrel {

// The name of the system's provider entry, and the value of `model_provider`
// that puts it in force.
inline constexpr std::string_view kProviderName = "vantrel";

// The keys of config.toml this system edits, and the header of the provider
// entry that carries the gateway key.
inline constexpr const char* kProvidersKey = "model_providers";
inline constexpr const char* kModelProviderKey = "model_provider";
inline constexpr const char* kTokenHeader = "x-vantrel-token";

// The journal clients of Codex's changes: `model_provider` set by a switch,
// the provider entry, and the user's own provider taken out of force.
inline constexpr const char* kClientCodexApp = "codex-app";
inline constexpr const char* kClientCodexProvider = "codex-provider";
inline constexpr const char* kClientCodexManualOff = "codex-manual-off";

// Codex's settings as far as the gateway is concerned.
struct CodexState {
    enum class Kind {
        On,      // model_provider is "vantrel"
        Manual,  // model_provider names the user's own entry that points at the Codex gateway
        Other,   // anything else, a missing file included
    };
    Kind kind = Kind::Other;
    std::string name;  // Manual: the name of the user's entry
};

// The file as an editable document; a missing file is an empty document.
// Errors: "nie mogę odczytać {path}" over the cause (a file that is not valid
// UTF-8 included), "{path} nie jest poprawnym TOML-em" over the parser's error.
Result<toml::Document> load_codex_config(const std::string& path);

// Backs up an existing config.toml (a copy already made in the same second
// stays) and writes the document over it as printed, keeping the file's
// permission bits, except that a file holding the system's provider entry
// (and so the gateway key) keeps only its owner's bits.
Result<void> write_codex_config(const std::string& store_dir, const std::string& path,
                                const toml::Document& document);

// write_codex_config, and a file that does not exist yet is recorded as a
// "file" change under `client`.
Result<void> save_codex_config(const Paths& paths, Log& journal, const std::string& path,
                               const toml::Document& document, std::string_view client);

// The snapshot text of the entry `name` inside `model_providers` (its members,
// one "key = value" line each), or none when there is no such entry written
// as a table (an inline entry has none).
std::optional<std::string> provider_table_text(const toml::Document& document, std::string_view name);

// "sha256:" and the 64 lower-case hexadecimal digits of the text's SHA-256.
std::string fingerprint(std::string_view text);

// Writes or refreshes the entry `vantrel` with the gateway URL and `key`;
// nothing is written or recorded when the entry already reads the same.  The
// record keeps the former entry's snapshot as `previous` (for a user's entry
// written inline, which has no snapshot, its members in the same form, so
// that switching off puts them back as a table).
Result<void> ensure_provider_table(SetupCtx& ctx, const std::string& key);

// Sets the top-level `model_provider` to `value`, or removes it when `value`
// is none; records the change under `client`.
Result<void> set_model_provider(const Paths& paths, Log& journal, std::string_view client,
                                std::optional<std::string> value);

// The state of Codex's settings; an unreadable or invalid file is an error.
Result<CodexState> codex_state(const Paths& paths, const GatewayConfig& gateway);

// "zapisana tabela dostawcy" over the parse error of a saved entry text.
Error saved_table_error(Error cause);

}  // namespace vantrel
