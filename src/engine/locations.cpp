/*
 * Resolves, on each call, the home and store directories from the environment (VANTREL_HOME
 * forcing a test layout), the gateway and backend URLs with built-in fallbacks, and the path this
 * program should be run by. Location variables only need to be non-empty, while setting variables
 * must also be valid UTF-8 and not blank. program_path builds on current_exe_path and
 * installed_copy and prefers an installed copy's bin link.
 */
#include "engine/locations.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/defaults.h"
#include "platform/system.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

std::optional<std::string> location_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> setting_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string_view text(value);
    // Blankness is judged on the trimmed text, but the untrimmed value is returned; normalize_url
    // does the trimming for URLs.
    if (!is_valid_utf8(text) || trim_unicode(text).empty()) return std::nullopt;
    return std::string(text);
}

namespace {

std::optional<std::string> user_database_home() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    for (;;) {
        struct passwd entry;
        struct passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found);
        // On ERANGE the buffer doubles and the lookup retries until it reaches 1 MiB; after that
        // an ERANGE falls through and gives nullopt like any other failure.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

}  // namespace

Result<Paths> resolve_paths() {
    // VANTREL_HOME beats HOME and XDG_CONFIG_HOME: the store is then
    // <VANTREL_HOME>/.config/vantrel and overridden marks test mode.
    if (auto test_home = location_var("VANTREL_HOME")) {
        Paths p;
        p.home = *test_home;
        p.store_dir = path_join(path_join(p.home, ".config"), "vantrel");
        p.overridden = true;
        return p;
    }
    std::optional<std::string> home = location_var("HOME");
    if (!home) home = user_database_home();
    if (!home) return Error("cannot find the home directory");
    Paths p;
    p.home = *home;
    // XDG_CONFIG_HOME replaces ~/.config as the base; without it, HOME=/home/a gives
    // /home/a/.config/vantrel.
    std::string base = location_var("XDG_CONFIG_HOME").value_or(path_join(p.home, ".config"));
    p.store_dir = path_join(base, "vantrel");
    p.overridden = false;
    return p;
}

std::string normalize_url(std::string_view text) {
    std::string_view t = trim_unicode(text);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    return std::string(t);
}

GatewayConfig load_gateway_config() {
    GatewayConfig c;
    c.claude_url = normalize_url(setting_var("VANTREL_CLAUDE_URL").value_or(defaults::kClaudeUrl));
    c.codex_url = normalize_url(setting_var("VANTREL_CODEX_URL").value_or(defaults::kCodexUrl));
    c.supabase_url = normalize_url(setting_var("VANTREL_SUPABASE_URL").value_or(defaults::kSupabaseUrl));
    if (auto key = setting_var("VANTREL_SUPABASE_ANON_KEY")) {
        c.supabase_anon_key = *key;
    } else if (*defaults::kSupabaseAnonKey) {
        c.supabase_anon_key = defaults::kSupabaseAnonKey;
    }
    return c;
}

Result<std::string> current_exe_path() {
    auto raw = os_executable_path();
    if (!raw.ok()) return std::move(raw).error().context("cannot resolve this executable's path");
    char* resolved = ::realpath(raw->c_str(), nullptr);
    if (!resolved) return std::move(raw).value();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

namespace {

constexpr std::string_view kProgramName = "vantrel";

// P/lib/vantrel.
bool is_programs_dir(std::string_view dir) {
    return path_file_name(dir) == kProgramName && path_file_name(path_parent(dir)) == "lib";
}

}  // namespace

std::optional<InstalledCopy> installed_copy(const std::string& exe) {
    if (path_file_name(exe) != kProgramName) return std::nullopt;
    std::string dir = path_parent(exe);
    // The program sits either directly in P/lib/vantrel or one folder below it, so its parent or
    // grandparent must be the programs dir.
    std::string programs = is_programs_dir(dir) ? dir : path_parent(dir);
    if (!is_programs_dir(programs)) return std::nullopt;
    std::string link = path_join(path_join(path_parent(path_parent(programs)), "bin"), std::string(kProgramName));
    struct stat st {};
    // The bin entry must itself be a symbolic link; a missing entry or a regular file gives no
    // installed copy.
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    char* resolved = ::realpath(link.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string target_dir = path_parent(resolved);
    std::free(resolved);
    // The link's target must lie in the programs dir or in one of its direct subfolders; a link
    // into any other tree gives none.
    if (target_dir != programs && path_parent(target_dir) != programs) return std::nullopt;
    return InstalledCopy{std::move(link), std::move(programs), std::move(dir)};
}

Result<std::string> program_path() {
    VT_TRY_ASSIGN(std::string exe, current_exe_path());
    if (auto copy = installed_copy(exe)) return std::move(copy->link);
    return exe;
}

bool is_dev_build(std::string_view path) {
    size_t pos = 0;
    // Walks each '/'-separated component; the <= bound also checks the part after the last slash,
    // so "a/target" matches.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(pos, slash - pos) == "target") return true;
        pos = slash + 1;
    }
    // This project's CMake build trees: the program lies in the build
    // folder's bin/ (or the tests' copy in a folder like it) below
    // CMakeCache.txt.  Other programs built there (the tests) are not it.
    if (path_file_name(path) != kProgramName) return false;
    std::string dir = path_parent(path);
    // Checks the program's own folder and then its parent; e.g. build/bin/vantrel finds
    // build/CMakeCache.txt on the second pass.
    for (int level = 0; level < 2 && !dir.empty(); ++level, dir = path_parent(dir))
        if (path_exists(path_join(dir, "CMakeCache.txt"))) return true;
    return false;
}

}  // namespace vantrel
