#include "shell/engine_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include "edit/atomic_file.h"
#include "engine/key_store.h"
#include "engine/repair.h"
#include "update/installation.h"
#include "util/file.h"
#include "util/path.h"

namespace vantrel::shell {

namespace {

constexpr const char* kFirstRunMarker = "app-first-run-done";

std::string marker_path(const StartFacts& facts) { return path_join(facts.paths.store_dir, kFirstRunMarker); }

}  // namespace

std::optional<StartFacts> start_facts() {
    auto paths = resolve_paths();
    if (!paths.ok()) return std::nullopt;
    return StartFacts{std::move(*paths)};
}

bool running_dev_build() {
    auto exe = current_exe_path();
    return exe.ok() && is_dev_build(*exe);
}

std::string installed_icon_theme(const std::string& icon_name) {
    auto exe = current_exe_path();
    auto installation = exe.ok() ? app::installation_of(*exe) : std::nullopt;
    if (!installation) return "";
    // P/lib/vantrel holds the programs, P/share/icons the icons.
    std::string icons = path_join(path_parent(path_parent(installation->programs_dir)), "share/icons");
    return path_exists(icons + "/hicolor/symbolic/apps/" + icon_name + ".svg") ? icons : "";
}

bool first_run_done(const StartFacts& facts) { return path_exists(marker_path(facts)); }

void mark_first_run_done(const StartFacts& facts) {
    if (!create_directories(facts.paths.store_dir).ok()) return;
    // An empty file with the usual bits (0666 less the umask): nothing
    // to write, so nothing to replace atomically.
    int fd = ::open(marker_path(facts).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

bool key_readable(const StartFacts& facts) {
    auto key = load_key(key_store(facts.paths));
    return key.ok() && key->has_value();
}

void heal_client_configs_once() {
    // Nothing of the repair is shown at start; a failure is retried by the
    // next sign-in or switch.
    (void)heal_client_configs();
}

}  // namespace vantrel::shell
