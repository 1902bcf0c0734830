#include "platform/keychain.h"

#include "platform/process.h"
#include "platform/system.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The Keychain item is written by `security -i`, which reads the command
// from its standard input: the key never shows on a command line, where
// every local user could read it in the process list.  The key's alphabet
// (letters, digits, '_', '-') needs no quoting there.
std::string store_command(const KeyItem& item, std::string_view key) {
    std::string line = "add-generic-password -U -s ";
    line += item.service;
    line += " -a ";
    line += item.account;
    line += " -l \"";
    line += item.label;
    line += "\" -w ";
    line += key;
    line += '\n';
    return line;
}

}  // namespace

Result<std::optional<std::string>> KeychainBackend::load() {
    Command cmd;
    cmd.program = tool_paths().security;
    cmd.args = {"find-generic-password", "-s", item_.service, "-a", item_.account, "-w"};
    auto run = run_process(cmd);
    if (!run.ok()) return std::move(run).error().context("cannot run " + cmd.program);
    if (!run->success()) return std::optional<std::string>();
    if (!is_valid_utf8(run->out)) return key_item_not_utf8(run->out);
    return std::optional<std::string>(std::move(run->out));
}

Result<void> KeychainBackend::store(std::string_view key) {
    Command cmd;
    cmd.program = tool_paths().security;
    cmd.args = {"-i"};
    cmd.input_data = store_command(item_, key);
    auto run = run_process(cmd);
    if (!run.ok()) return std::move(run).error().context("cannot run " + path_display(cmd.program));
    // In interactive mode a failed command need not change the exit status:
    // anything on standard error counts as a failure too.
    std::string err = lossy_utf8(run->err);
    // The tool might echo the command line it read; the key never goes on
    // into an error text.
    for (size_t at = err.find(key); !key.empty() && at != std::string::npos; at = err.find(key, at))
        err.replace(at, key.size(), "…");
    std::string_view reason = trim_unicode(err);
    if (!run->success() || !reason.empty())
        return Error("\"" + path_display(cmd.program) + "\" failed: " + std::string(reason));
    return {};
}

Result<void> KeychainBackend::clear() {
    Command cmd;
    cmd.program = tool_paths().security;
    cmd.args = {"delete-generic-password", "-s", item_.service, "-a", item_.account};
    auto run = run_process(cmd);
    if (!run.ok()) return std::move(run).error().context("cannot run " + path_display(cmd.program));
    return {};
}

}  // namespace vantrel
