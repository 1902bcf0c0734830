// Where the system keeps its files, which gateway and backend it talks to,
// and which executable is running.  Where each client app keeps its files is
// beside that app, under clients/.
//
// Nothing is cached: every call reads the environment anew.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace vantrel {

struct Paths {
    std::string home;       // the home directory; in test mode the VANTREL_HOME directory
    std::string store_dir;  // the system's own store directory
    bool overridden = false;  // test mode: home came from VANTREL_HOME
};

struct GatewayConfig {
    std::string claude_url;
    std::string codex_url;
    std::string supabase_url;
    std::optional<std::string> supabase_anon_key;
};

// A location variable: its bytes when present and not empty.
std::optional<std::string> location_var(const char* name);
// A setting variable: its value when present, valid UTF-8 and not blank
// (something other than Unicode white space in it); not trimmed.
std::optional<std::string> setting_var(const char* name);

Result<Paths> resolve_paths();

GatewayConfig load_gateway_config();
std::string normalize_url(std::string_view text);

// The canonical path of the running executable, or the unresolved one when
// canonicalisation fails.
Result<std::string> current_exe_path();
// An installed copy of the program: P/lib/vantrel/vantrel, or a release's
// pair in a folder of P/lib/vantrel, started through the link P/bin/vantrel
// that leads into P/lib/vantrel.
struct InstalledCopy {
    std::string link;          // P/bin/vantrel
    std::string programs_dir;  // P/lib/vantrel
    std::string running_dir;   // the folder of the program `exe` names
};
// The installed copy whose program is `exe` (a canonical path); none for a
// copy laid out otherwise (a build tree) or whose link leads elsewhere.
std::optional<InstalledCopy> installed_copy(const std::string& exe);
// The path the client apps are given to run this program: an installed
// copy's link, which outlives any one release, else the canonical path.
Result<std::string> program_path();
// Whether `path` is a development build: an ordinary component of it is
// exactly "target", or it is the program `vantrel` and its folder or the
// one above holds a CMakeCache.txt (this project's build trees).
bool is_dev_build(std::string_view path);

}  // namespace vantrel
