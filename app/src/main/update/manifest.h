// The update manifest (latest.json): reading it and deciding what it offers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/semver.h"
#include "update/updater.h"
#include "util/result.h"

namespace vantrel::app {

struct PlatformPackage {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformPackage> platforms;
};

// Reads the manifest.  Errors: "invalid update manifest: " over what is
// wrong (not JSON, a missing field, a wrong type, a bad version).
Result<Manifest> parse_manifest(std::string_view text);

// The update the manifest offers to `current_version` on `target`: none
// when its version is not higher; an error when it is higher but lists no
// package for `target`.
Result<std::optional<UpdateInfo>> offered_update(const Manifest& manifest, std::string_view current_version,
                                                 std::string_view target);

}  // namespace vantrel::app
