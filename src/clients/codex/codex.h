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

#include "edit/atomic_file.h"
#include "edit/journal.h"
#include "engine/client_app.h"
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

// config.toml in CODEX_HOME when that is set (outside test mode), else in
// ~/.codex.
std::string codex_config_path(const Paths& paths);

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
// The same, with the stamp of the file read (see write_if_unchanged).
Result<toml::Document> load_codex_config(const std::string& path, FileStamp& stamp);
// The same, read through `session` (JournalSession::read_client).
Result<toml::Document> load_codex_config(const JournalSession& session, const std::string& path, FileStamp& stamp);

// Whether the document holds the gateway key in the system's provider entry.
bool holds_gateway_key(const toml::Document& document);
// The key in the system's provider entry, in the form the system writes it
// (the header in an inline table), or none.
std::optional<std::string> key_in_force(const toml::Document& document);

// Backs up an existing config.toml (a copy already made in the same second
// stays) and writes the document over it as printed, keeping the file's
// permission bits, except that a file holding the system's provider entry
// (and so the gateway key) keeps only its owner's bits.  Only while the file
// is still `expected`: false, with nothing written, when another program
// changed it since it was read.
Result<bool> write_codex_config(const std::string& store_dir, const std::string& path,
                                const toml::Document& document, FileStamp& expected);

// The gateway keys in a copy of a config.toml (the header of the system's
// provider entry), and whether it holds nothing else: no key when the copy
// is not a TOML document or holds no such entry.
WrittenKeys keys_in_config_copy(std::string_view copy);

// The snapshot text of the entry `name` inside `model_providers` (its members,
// one "key = value" line each), or none when there is no such entry written
// as a table (an inline entry has none).
std::optional<std::string> provider_table_text(const toml::Document& document, std::string_view name);

// The text the journal keeps of the entry `name`: its snapshot, or for an
// entry written inline its members in the snapshot's form.
std::optional<std::string> entry_record_text(const toml::Document& document, std::string_view name);

// Whether the entry `vantrel` is exactly the form the system writes for the
// gateway `url` (with whatever key): such an entry is the system's own.
bool is_system_entry(const toml::Document& document, const std::string& url);

// After a journal was lost: the system's own entry and a `model_provider`
// of "vantrel" that puts it in force are recorded as the system's (previous
// none) when the journal holds no record of them, so that switching off
// takes them out.
void adopt_system_values(const toml::Document& document, const std::string& path, const std::string& url,
                         Log& journal);

// "sha256:" and the 64 lower-case hexadecimal digits of the text's SHA-256.
std::string fingerprint(std::string_view text);

// Writes or refreshes the entry `vantrel` with the gateway URL and `key`, in
// one unit of the journal session; nothing is written or recorded when the
// entry already reads the same.  The record keeps the former entry's text
// (entry_record_text) as `previous`, none when that entry was the system's
// own.
Result<void> ensure_provider_table(SetupCtx& ctx, const std::string& key);
// The repair: while Codex is on (codex_state_of) with another key in the
// entry than `key`, the entry gets `key`, as ensure_provider_table, the
// check and the write in one unit; true when it did.  A file that cannot be
// read is left alone.
Result<bool> renew_provider_key(SetupCtx& ctx, const std::string& key);

// The model_provider a change replaces: its name when it was a string, and
// what the journal keeps of it.
struct FormerProvider {
    std::optional<std::string> name;
    std::optional<json::Value> record;
};

// Sets the top-level `model_provider` in the document to `value`, or removes
// it when `value` is none; the former value (its name none when it was
// missing or not a string), or nothing when nothing changed.
Result<std::optional<FormerProvider>> put_model_provider(toml::Document& document, const std::string& path,
                                                         const std::optional<std::string>& value);
// Records that change under `client`; under "codex-manual-off" as
// record_manual_off does.
void record_model_provider(Log& journal, std::string_view client, const std::string& path,
                           const FormerProvider& previous, const std::optional<std::string>& value);

// Switching Codex on: the entry (as ensure_provider_table) and
// `model_provider` = "vantrel" (recorded under "codex-app"), in one write and
// one unit.  A provider of the user's own that points at the gateway (the
// state Manual) stays in force: nothing is written.
Result<void> switch_codex_config_on(SetupCtx& ctx, const std::string& key);

// Records that `model_provider` = `name` was taken out of force under
// "codex-manual-off"; the latest such record replaces an earlier one.
void record_manual_off(Log& journal, const std::string& path, const std::string& name);

// Gives config.toml back the permission bits `former` once it no longer
// holds the key, unless its bits were changed since they were narrowed.
Result<void> restore_former_mode(const std::string& path, const toml::Document& document, unsigned former);

// The state of Codex's settings; an unreadable or invalid file is an error.
Result<CodexState> codex_state(const Paths& paths, const GatewayConfig& gateway);
// The same for the operation of `ctx`, the file read through its journal
// session (JournalSession::read_client).
Result<CodexState> codex_state(const SetupCtx& ctx);
// The state of a loaded config.toml.
CodexState codex_state_of(const toml::Document& document, const GatewayConfig& gateway);

// The journal's `previous` for a former value of another shape than a
// record's own (a `model_provider` that is no string; an entry that is a
// plain value or an array of tables): {"toml": text}, the text a TOML
// document that holds the value at `path`, its sections as written.  A
// reader that knows only the plain forms takes it for "nothing was there".
Result<json::Value> written_record(const toml::Document& document, const toml::Path& path);
// Puts such a former value back at `path`; false when `previous` is not of
// this form.  A text that does not parse or lacks the value:
// saved_table_error.
Result<bool> put_back_written(toml::Document& document, const toml::Path& path,
                              const std::optional<json::Value>& previous);

// "zapisana tabela dostawcy" over the parse error of a saved entry text.
Error saved_table_error(Error cause);

}  // namespace vantrel
