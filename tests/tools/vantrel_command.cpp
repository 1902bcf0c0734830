// vantrel-command: runs one panel command through the real dispatcher, in
// the environment it is given, with a fake desktop shell whose main thread
// is this program's own loop.  A test tool, not part of the product.
//
//   vantrel-command [--update-endpoint URL] [--update-pubkey KEY] NAME [JSON-ARGS]
//
// JSON-ARGS defaults to {}.  Prints the JSON answer and a line feed (exit
// 0), or "ERR ", the error text and a line feed (exit 1).  What the shell is
// asked goes to standard error, one line each: "show_panel", "exit N",
// "restart" (after which the tool ends with exit code 0 and no answer, as
// the restarted program would).  Only this tool may point the update
// facility at another endpoint and key.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "commands/facilities.h"
#include "json/json.h"
#include "support/main_loop.h"

using namespace vantrel;
using namespace vantrel::app;

namespace {

void say(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

class ToolShell : public AppHandle {
public:
    void show_panel() override { say("show_panel"); }
    void post_to_main(std::function<void()> fn) override { loop.post(std::move(fn)); }
    void exit(int code) override {
        say("exit " + std::to_string(code));
        std::fflush(stdout);
        std::_Exit(code);
    }
    void restart() override {
        say("restart");
        std::fflush(stdout);
        std::_Exit(0);
    }

    vt_test::MainLoop loop;  // this program's main thread
};

int usage() {
    std::fputs("usage: vantrel-command [--update-endpoint URL] [--update-pubkey KEY] NAME [JSON-ARGS]\n", stderr);
    return 2;
}

int print_reply(const Reply& reply) {
    std::string text = reply.ok ? reply.text + "\n" : "ERR " + reply.text + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 && reply.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> endpoint, pubkey;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--update-endpoint") endpoint = argv[i + 1];
        else if (option == "--update-pubkey") pubkey = argv[i + 1];
        else break;
    }
    if (i >= argc || argc - i > 2) return usage();
    std::string name = argv[i];
    auto args = json::parse(i + 1 < argc ? argv[i + 1] : "{}");
    if (!args.ok()) {
        std::fprintf(stderr, "vantrel-command: JSON-ARGS: %s\n", args.error().message().c_str());
        return 2;
    }

    UpdateSettings settings = builtin_update_settings();
    if (endpoint) {
        settings.endpoint = *endpoint;
        settings.allow_loopback_http = true;  // the tests' local update server
    }
    if (pubkey) settings.pubkey = *pubkey;
    set_facilities(system_facilities(std::move(settings)));

    static ToolShell shell;  // lives as long as the pool's threads may use it
    std::optional<Reply> reply;
    if (!dispatch_command(CommandCall{name, std::move(args).value(), [&](Reply r) { reply = std::move(r); }}, shell)) {
        return print_reply(Reply{false, unknown_command_text(name)});
    }
    shell.loop.run_until([&] { return reply.has_value(); });
    int code = print_reply(*reply);
    set_facilities(nullptr);
    return code;
}
