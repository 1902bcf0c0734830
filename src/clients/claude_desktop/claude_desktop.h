// Claude Desktop takes its gateway settings from managed preferences, which
// arrive through a configuration profile that the user approves.  Switching
// it on writes that profile into the store directory and hands it to the
// system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/locations.h"
#include "engine/session.h"
#include "json/json.h"
#include "util/result.h"

namespace vantrel {

// The journal client of Claude Desktop's changes.
inline constexpr const char* kClientClaudeDesktop = "claude-desktop";

inline constexpr const char* kClaudeDesktopBundleId = "com.anthropic.claudefordesktop";

inline constexpr const char* kProfileIdentifier = "vantrel.claude-desktop";
// The managed preferences domain is the app's bundle identifier.
inline constexpr const char* kClaudeDesktopDomain = kClaudeDesktopBundleId;
inline constexpr const char* kProfileFileName = "claude-desktop.mobileconfig";

// One forced preference of the profile.
struct ProfileEntry {
    std::string key;
    json::Value value;
};

// Whether Claude Desktop is in /Applications or in the home's Applications.
bool claude_desktop_installed(const Paths& paths);


// A new random version-4 UUID, upper-case hexadecimal in 8-4-4-4-12 groups.
Result<std::string> new_uuid();

// The profile file in the store directory.
std::string profile_path(const Paths& paths);

// The eight forced preferences for this executable and gateway.
std::vector<ProfileEntry> profile_entries(const std::string& exe, const GatewayConfig& gateway);
// The whole profile text around the given entries and UUIDs.
std::string profile_text(const std::vector<ProfileEntry>& entries, std::string_view payload_uuid,
                         std::string_view profile_uuid);

// Writes the profile and records it in the journal, in one unit, then
// (outside test mode) hands it to the system.  Not installed: one Skipped
// line, nothing written.
Result<Report> setup_claude_desktop(SetupCtx& ctx);

}  // namespace vantrel
