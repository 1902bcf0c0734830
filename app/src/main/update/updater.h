// The self-update facility: the update manifest, signature checking and
// installing a release in place of the running program.  Blocking calls:
// the update commands run them on the pool.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace vantrel::app {

// Where updates come from and what runs now.  Built from the build
// settings (app configuration); only the test tool may set other values.
struct UpdateSettings {
    std::string endpoint;         // https://…/desktop/latest.json
    std::string pubkey;           // Base64 of a minisign public-key file (152 characters)
    std::string current_version;  // "0.1.2"
    std::string target;           // this platform's key in the manifest, e.g. "linux-x86_64"
};

// An update the manifest offers for this platform and a newer version.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;
    std::string url;        // the package
    std::string signature;  // Base64 of the minisign signature file
};

// Fetches the manifest and decides: none when nothing newer is offered
// for this platform.
Result<std::optional<UpdateInfo>> check_update(const UpdateSettings& settings);

// Downloads the package, verifies it with settings.pubkey and puts the new
// program files in place of the running ones.  On any failure nothing of
// the installed program has changed.  The caller restarts afterwards.
Result<void> install_update(const UpdateSettings& settings, const UpdateInfo& update);

}  // namespace vantrel::app
