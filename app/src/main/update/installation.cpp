/*
 * Locates the installation of a program and tidies its programs folder. installation_of narrows
 * installed_copy to pairs lying directly in the programs folder or in a folder named by a version.
 * current_release_folder follows the link. tidy_installation, which needs an InstallLock, removes
 * partial folders, the former updater's temporary files, a leftover new link and release pairs
 * nothing uses. tidy_at_start runs that tidy only when the package manager does not own the copy
 * and the lock is free, then clears old updater files beside the executable.
 */
#include "update/installation.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/locations.h"
#include "update/semver.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

constexpr const char* kProgram = "vantrel";
constexpr const char* kShellLibrary = "libvantrel-shell.so";

std::optional<std::string> canonical(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is released with free below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool is_link(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link is judged as itself. In is_directory, a link named
    // like a version is never handed to remove_tree.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name counts as a release folder only when parse_semver accepts the whole name.
bool is_release_folder_name(std::string_view name) { return parse_semver(name).has_value(); }

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // An unreadable folder yields no names, so the tidy skips it rather than failing.
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

// The in-place updater of earlier releases wrote each new file beside the
// old one as .<name>.update-XXXXXX, and the old one's second name as that
// plus ".previous"; a kill left them for good.
bool is_old_updater_file(std::string_view name) {
    // Only the prefix is checked, so both the temporary file and its ".previous" second name
    // match.
    return starts_with(name, std::string(".") + kProgram + ".update-") ||
           starts_with(name, std::string(".") + kShellLibrary + ".update-");
}

// What cannot be removed is left for the next tidy.
void remove_entry(const std::string& path, const StepHook& before_step) {
    // unlink's result is ignored; a failure leaves the file for the next tidy.
    step(before_step, "remove " + std::string(path_file_name(path)));
    ::unlink(path.c_str());
}

void remove_tree(const std::string& path, const StepHook& before_step) {
    step(before_step, "remove " + std::string(path_file_name(path)));
    (void)vantrel::remove_tree(path);
}

void remove_old_updater_files(const std::string& dir) {
    for (const std::string& name : names_in(dir))
        if (is_old_updater_file(name)) remove_entry(path_join(dir, name), {});
}

}  // namespace

std::optional<Installation> installation_of(const std::string& exe) {
    auto copy = installed_copy(exe);
    // A release's pair lies in a folder named by its version.
    if (copy && copy->running_dir != copy->programs_dir && !is_release_folder_name(path_file_name(copy->running_dir)))
        return std::nullopt;
    return copy;
}

std::optional<Installation> installation_at(const std::string& link) {
    auto target = canonical(link);
    // A dangling or missing link gives no installation.
    if (!target) return std::nullopt;
    return installation_of(*target);
}

std::optional<std::string> current_release_folder(const Installation& installation) {
    auto target = canonical(installation.link);
    if (!target) return std::nullopt;
    // The link's canonical target is the program file, so its parent is the release folder.
    return path_parent(*target);
}

Error install_failure(Error cause, const std::string& path) {
    return std::move(cause).context(path_display(path)).context("cannot install the update");
}

bool package_managed(const Installation& installation) {
    struct stat st {};
    // lstat, so even a mark that is a dangling link counts.
    if (::lstat(path_join(installation.programs_dir, kPackageMark).c_str(), &st) == 0) return true;
    // Treated as package-managed when this user cannot write the programs folder or the link's
    // folder, since no install could place a pair or switch the link there.
    return ::access(installation.programs_dir.c_str(), W_OK) != 0 ||
           ::access(path_parent(installation.link).c_str(), W_OK) != 0;
}

Result<std::string> running_program_path() {
    VT_TRY_ASSIGN(std::string path, program_path());
    struct stat st {};
    // stat follows links, so a link to a removed program fails here too.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Error("this copy of vantrel was moved or deleted after it started: nothing is at " + path_display(path));
    return path;
}

Result<std::optional<InstallLock>> InstallLock::try_take(const std::string& programs_dir) {
    VT_TRY_ASSIGN(auto held, FileLock::try_take(programs_dir, O_RDONLY | O_DIRECTORY));
    // Another holder gives an empty optional, not an error.
    if (!held) return std::optional<InstallLock>();
    return std::optional<InstallLock>(InstallLock(std::move(*held)));
}

void tidy_installation(const Installation& installation, const InstallLock&, const StepHook& before_step) {
    const std::string& programs = installation.programs_dir;
    // Former releases go only while the link names a pair: should it name
    // nothing, every pair might be the one to keep.
    auto current = current_release_folder(installation);
    for (const std::string& name : names_in(programs)) {
        std::string path = path_join(programs, name);
        // Partial folders go whether or not the link resolves, since no finished install uses
        // them.
        if (starts_with(name, kPartialPrefix)) {
            remove_tree(path, before_step);
        } else if (is_old_updater_file(name)) {
            remove_entry(path, before_step);
        } else if (current && is_release_folder_name(name) && is_directory(path) && path != *current &&
                   path != installation.running_dir) {
            remove_tree(path, before_step);
        } else if (current && (name == kProgram || name == kShellLibrary) && programs != *current &&
                   programs != installation.running_dir) {
            // A pair laid out by `cmake --install` that a release in a
            // folder of its own has replaced.
            remove_entry(path, before_step);
        }
    }
    std::string new_link = path_join(path_parent(installation.link), kNewLinkName);
    // Left by a switch that made the new link but was killed before the rename.
    if (is_link(new_link)) remove_entry(new_link, before_step);
}

void tidy_at_start() {
    auto exe = current_exe_path();
    // Without a known executable path there is nothing to tidy.
    if (!exe.ok()) return;
    if (auto installation = installation_of(*exe); installation && !package_managed(*installation)) {
        auto lock = InstallLock::try_take(installation->programs_dir);
        // When the lock cannot be taken, or another process holds it, the tidy is skipped but the
        // old updater files beside the executable are still cleared.
        if (lock.ok() && lock->has_value()) {
            tidy_installation(*installation, **lock);
            // The tidy has looked through the program's own folder already.
            if (installation->running_dir == installation->programs_dir) return;
        }
    }
    // Covers copies with no installation, package-managed ones, and a pair running from its
    // release folder.
    remove_old_updater_files(path_parent(*exe));
}

}  // namespace vantrel::app
