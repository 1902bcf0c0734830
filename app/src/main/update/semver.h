// Semantic versions (semver.org 2.0): reading and precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// MAJOR.MINOR.PATCH[-pre][+build], strictly: no leading zeros in numbers,
// no empty identifiers, no "v" in front.  Nullopt when it is not one.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: <0, 0 or >0.  Build metadata plays no part.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vantrel::app
