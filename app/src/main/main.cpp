// Program entry.  The token mode is decided before anything else, so that the
// client apps get their key also while the menu-bar application runs, and so
// that a token run loads nothing of the desktop shell.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "engine/locations.h"
#include "instance/single_instance.h"
#include "token/token_mode.h"
#include "update/installation.h"
#include "util/path.h"
#include "util/text.h"

namespace {

constexpr const char* kShellLibrary = "libvantrel-shell.so";
constexpr const char* kShellEntry = "vantrel_shell_main";

void fail(const std::string& text) {
    std::string line = "vantrel: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Loads the desktop shell that lies beside the executable and hands it the
// process.
int run_shell(int argc, char** argv) {
    auto exe = vantrel::current_exe_path();
    if (!exe.ok()) {
        fail(exe.error().message());
        return 101;
    }
    std::string library = vantrel::path_join(vantrel::path_parent(*exe), kShellLibrary);
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        fail("cannot load the desktop shell: " + std::string(why ? why : library));
        return 101;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kShellEntry));
    if (!entry) {
        fail("cannot load the desktop shell: " + library + " has no " + kShellEntry);
        return 101;
    }
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // A closed output pipe must show as a write error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    for (int i = 0; i < argc; ++i) {
        if (!vantrel::is_valid_utf8(argv[i])) {
            fail("argument " + std::to_string(i) + " is not valid UTF-8: " + vantrel::lossy_utf8(argv[i]));
            return 101;
        }
    }
    if (argc >= 2 && std::strcmp(argv[1], "token") == 0) return vantrel::run_token_mode();
    // A write over the file-size limit must fail with its error text (EFBIG)
    // and leave the file as it was, not end the process half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    // A second start only hands over: it loads nothing of the shell and
    // leaves the running application's installation alone.
    if (vantrel::app::settle_single_instance(argc, argv) != vantrel::app::StartRole::application) return 0;
    // What an interrupted update left, and the release this start replaces,
    // go before the shell names this program in any entry.
    vantrel::app::tidy_at_start();
    return run_shell(argc, argv);
}
