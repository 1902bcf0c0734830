#include "update/installer.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "update/package.h"
#include "update/semver.h"
#include "util/file.h"
#include "util/path.h"

namespace vantrel::app {

namespace {

Error os_failure(const std::string& path) { return install_failure(Error::last_os(), path); }

Result<void> flush_directory(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return os_failure(dir);
    auto flushed = full_flush(fd.get());
    if (!flushed.ok()) return install_failure(std::move(flushed).error(), dir);
    return ok();
}

void remove_tree_quietly(const std::string& path) {
    // What cannot be removed is left for the next tidy.
    (void)vantrel::remove_tree(path);
}

// The release's files in a new folder under a temporary name, flushed.
Result<std::string> unpack_into_new_folder(const Installation& installation, const std::string& version,
                                           std::string_view package, const StepHook& before_step) {
    step(before_step, "make the release folder");
    std::string folder =
        path_join(installation.programs_dir, std::string(kPartialPrefix) + version + "-XXXXXX");
    if (!::mkdtemp(folder.data())) return os_failure(installation.programs_dir);
    Result<void> done = unpack_package(package, folder, before_step);
    if (done.ok()) {
        step(before_step, "flush the release folder");
        done = flush_directory(folder);
    }
    if (!done.ok()) {
        remove_tree_quietly(folder);
        return std::move(done).error();
    }
    return folder;
}

// Renames a new link to the release over the installation's link.
Result<void> switch_link(const Installation& installation, const std::string& version, const StepHook& before_step) {
    std::string bin = path_parent(installation.link);
    std::string new_link = path_join(bin, kNewLinkName);
    std::string target = "../lib/vantrel/" + version + "/vantrel";
    step(before_step, "make the new link");
    if (::symlink(target.c_str(), new_link.c_str()) != 0) return os_failure(new_link);
    step(before_step, "switch the link");
    if (::rename(new_link.c_str(), installation.link.c_str()) != 0) {
        Error error = os_failure(installation.link);
        ::unlink(new_link.c_str());
        return error;
    }
    step(before_step, "flush the link's folder");
    // The switch is done; should the flush fail, the next start finds
    // either link whole.
    (void)flush_directory(bin);
    return ok();
}

}  // namespace

Result<void> install_release(const Installation& installation, const std::string& version, std::string_view package,
                             const StepHook& before_step) {
    // A version is also the folder's name: nothing but a semantic version
    // (no slash, no "..") gets that far.
    if (!parse_semver(version)) return Error("cannot install the update: not a version: " + version);
    auto lock = InstallLock::try_take(installation.programs_dir);
    if (!lock.ok()) return std::move(lock).error().context("cannot install the update");
    if (!lock->has_value()) return Error("another update is being installed");
    tidy_installation(installation, **lock, before_step);

    std::string release = path_join(installation.programs_dir, version);
    // Installed before, and the restart did not happen.
    if (current_release_folder(installation) == release) return ok();

    VT_TRY_ASSIGN(std::string folder, unpack_into_new_folder(installation, version, package, before_step));
    struct stat st {};
    if (::lstat(release.c_str(), &st) == 0) {
        // A whole folder of this release that never became current.
        step(before_step, "remove the unused release folder");
        remove_tree_quietly(release);
    }
    step(before_step, "name the release folder");
    if (::rename(folder.c_str(), release.c_str()) != 0) {
        Error error = os_failure(release);
        remove_tree_quietly(folder);
        return error;
    }
    step(before_step, "flush the programs folder");
    Result<void> switched = flush_directory(installation.programs_dir);
    if (switched.ok()) switched = switch_link(installation, version, before_step);
    if (!switched.ok()) {
        remove_tree_quietly(release);
        return switched;
    }
    return ok();
}

}  // namespace vantrel::app
