// Where an installed copy of the program lies, the path that starts it, and
// keeping its folder free of what interrupted installs left.
//
// An installed copy has a prefix P (/usr for the system package, ~/.local
// for a per-user install, any prefix of `cmake --install`):
//   P/bin/vantrel                      a symbolic link to the program: the
//                                      path that menus, start at login and
//                                      the restart after an update name
//   P/lib/vantrel/vantrel              the program and its shell library, as
//   P/lib/vantrel/libvantrel-shell.so  `cmake --install` lays them out
//   P/lib/vantrel/<version>/…          the same pair, one folder per release
//                                      (a per-user install)
//   P/lib/vantrel/installed-by-package-manager   the system package's mark
// The program finds its shell library beside its own canonical path, so the
// link always starts a whole pair.  Only the GUI-free C library is used
// here: the program start runs this before it loads anything else.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/locations.h"
#include "util/file.h"
#include "util/result.h"

namespace vantrel::app {

inline constexpr const char* kPackageMark = "installed-by-package-manager";

// The link P/bin/vantrel, the canonical P/lib/vantrel, and the canonical
// folder of the pair that runs.
using Installation = InstalledCopy;

// The installation of the program whose canonical path is `exe`: none when
// it lies anywhere but in P/lib/vantrel or a folder in it, or when
// P/bin/vantrel is not a link into P/lib/vantrel.
std::optional<Installation> installation_of(const std::string& exe);
// The installation whose link is `link`, taking the pair it names as the
// running one (the test tools update copies they do not run from).
std::optional<Installation> installation_at(const std::string& link);

// The canonical folder of the pair the link names; none when it names
// nothing.
std::optional<std::string> current_release_folder(const Installation& installation);

// Whether the system's package manager owns the copy: it carries the
// package's mark, or this user cannot write its folders.
bool package_managed(const Installation& installation);

// The path that starts the running program: its installation's link, else
// its own canonical path.  Error when nothing runnable is there any more:
// "this copy of vantrel was moved or deleted after it started: nothing is
// at {path}".
Result<std::string> running_program_path();

// Called with a short name before every file-system step of an install or
// a tidy; the tests end the process there.  Empty: nothing is called.
using StepHook = std::function<void(std::string_view step)>;

// Tells the hook, when there is one, of the step about to be taken.
inline void step(const StepHook& before_step, std::string_view name) {
    if (before_step) before_step(name);
}

// The error of an install's file-system step on `path`: "cannot install the
// update: {path}: {cause}".
Error install_failure(Error cause, const std::string& path);

// An exclusive hold on an installation's folder (flock on the folder
// itself, so no lock file is left behind); released when destroyed.
class InstallLock {
public:
    // None when another process holds it; an error when the folder cannot
    // be opened.
    static Result<std::optional<InstallLock>> try_take(const std::string& programs_dir);

private:
    explicit InstallLock(FileLock held) : held_(std::move(held)) {}
    FileLock held_;
};

// With the lock held: removes the folders and links that interrupted
// installs left, the temporary files of the former in-place updater, and
// the pairs of former releases that neither the link nor the running
// program use.  Failures are skipped: the next tidy tries again.
void tidy_installation(const Installation& installation, const InstallLock& held, const StepHook& before_step = {});

// At program start: tidies the running program's installation unless the
// package manager owns it or an install holds it, and removes the former
// in-place updater's temporary files beside the executable.
void tidy_at_start();

// Names inside an installation, shared by the installer and the tidy.
inline constexpr std::string_view kPartialPrefix = ".partial-";  // P/lib/vantrel/.partial-<version>-XXXXXX
inline constexpr std::string_view kNewLinkName = ".vantrel.link-new";  // P/bin/.vantrel.link-new

}  // namespace vantrel::app
