// What the setup step needs of the engine, in one place.
#pragma once

#include <optional>
#include <string>

#include "engine/locations.h"

namespace vantrel::shell {

// The locations this start works with, resolved once.
struct StartFacts {
    Paths paths;
};

// None when the locations cannot be resolved.
std::optional<StartFacts> start_facts();

// Whether the running executable is a development build; false when its
// path cannot be found.
bool running_dev_build();

// The icon theme folder (P/share/icons) of the installed copy that runs,
// when it holds the symbolic icon `icon_name`; "" otherwise.
std::string installed_icon_theme(const std::string& icon_name);

// Whether the store directory holds the first-run marker (app-first-run-done):
// false also when its metadata cannot be read.
bool first_run_done(const StartFacts& facts);
// Writes the marker, an empty file, creating the store directory first.  A
// failure is dropped: the next start is a first run again.
void mark_first_run_done(const StartFacts& facts);

// Whether a key can be read from the facts' key store: false when none is
// stored or reading fails.
bool key_readable(const StartFacts& facts);

// The repair of client settings, its result dropped.
void heal_client_configs_once();

}  // namespace vantrel::shell
