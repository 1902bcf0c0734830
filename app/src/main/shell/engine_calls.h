// What the setup step needs of the engine, in one place.
#pragma once

#include <optional>
#include <string>

namespace vantrel::shell {

struct StartFacts {
    std::string store_dir;
    bool test_mode = false;
};

// The store directory and whether the home came from VANTREL_HOME; none
// when the locations cannot be resolved.
std::optional<StartFacts> start_facts();

// Whether the running executable is a development build; false when its
// path cannot be found.
bool running_dev_build();

// Whether a key can be read: false when none is stored or reading fails.
bool key_readable(const StartFacts& facts);

// The repair of client settings, its result dropped.
void heal_client_configs_once();

}  // namespace vantrel::shell
