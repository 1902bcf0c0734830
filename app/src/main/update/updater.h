// The self-update facility: the update manifest, signature checking and
// installing a release beside the running one.  Blocking calls:
// the update commands run them on the pool.
//
// The manifest (JSON):
//   {"version": "0.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/vantrel-0.2.0-linux-x86_64.tar.gz",
//                                   "signature": "<Base64 of the .minisig file>"}}}
// `notes` and `pub_date` may be absent or null.  An update is offered when
// `version` is a higher semantic version than ours; the manifest must then
// list this platform.
//
// Error texts (the commands pass them on unchanged):
//   "Download request failed with status: 404 Not Found" for the package;
//   "update manifest request failed with status: …" for the manifest;
//   "cannot fetch the update manifest: …", "cannot download the update: …";
//   "invalid update manifest: …" (not JSON, a bad version, a missing field);
//   "the update manifest offers version X but no package for linux-x86_64";
//   "the update public key is malformed"; "signature check failed: …";
//   "invalid update package: …"; "cannot install the update: …";
//   "installing updates is not supported on this system (darwin-…)";
//   "version X is not newer than the running version Y";
//   "cannot install the update: this copy of vantrel is not installed: it
//   runs from {folder}" (a build tree, an unpacked archive);
//   kPackageManagedText for a copy the system's package manager owns.
// A package's minisign trusted comment names the release it was signed for
// ("version:X file:vantrel-X-<target>.tar.gz", as scripts/make-release
// writes it); a package signed for another release is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "update/installation.h"
#include "util/result.h"

namespace vantrel::app {

// The answer of install_update for a copy that the system's package manager
// installed: such a copy is never rewritten.
extern const char* const kPackageManagedText;

// Where updates come from and what runs now.  The program uses
// builtin_update_settings(); only tests and the test tool set other values.
struct UpdateSettings {
    std::string endpoint;         // https://…/desktop/latest.json
    std::string pubkey;           // Base64 of a minisign public-key file (152 characters)
    std::string current_version;  // "0.1.2"
    std::string target;           // this platform's key in the manifest, e.g. "linux-x86_64"

    // The installation to update, by its link (P/bin/vantrel); empty: the
    // running program's installation.
    std::string installed_link;
    // Plain http is refused except, when this is set, to 127.0.0.1 (the
    // tests' local servers).  Never set in the program.
    bool allow_loopback_http = false;
    // The whole manifest request, and the whole package download.
    std::chrono::milliseconds manifest_timeout{30'000};
    std::chrono::milliseconds download_timeout{10 * 60'000};
    // The largest package accepted (compressed).
    size_t max_package_bytes = 128 * 1024 * 1024;
    // Called before every file-system step of the install.  Never set in
    // the program.
    StepHook before_step;
};

// The settings this program was built with: the endpoint and public key of
// the build configuration, this version and this platform.
UpdateSettings builtin_update_settings();

// An update the manifest offers for this platform and a newer version.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;
    std::string url;        // the package
    std::string signature;  // Base64 of the minisign signature file
};

// Fetches the manifest and decides: none when nothing newer is offered.
Result<std::optional<UpdateInfo>> check_update(const UpdateSettings& settings);

// Downloads the package, verifies it with settings.pubkey and installs it
// as the installation's current release (update/installer.h).  On any
// failure the installed program is the one that ran before.  The caller
// restarts afterwards, through running_program_path().
Result<void> install_update(const UpdateSettings& settings, const UpdateInfo& update);

}  // namespace vantrel::app
