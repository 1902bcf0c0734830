#include "shell/engine_calls.h"

#include "engine/key_store.h"
#include "engine/locations.h"
#include "engine/repair.h"

namespace vantrel::shell {

std::optional<StartFacts> start_facts() {
    auto paths = resolve_paths();
    if (!paths.ok()) return std::nullopt;
    return StartFacts{paths->store_dir, paths->overridden};
}

bool running_dev_build() {
    auto exe = current_exe_path();
    return exe.ok() && is_dev_build(*exe);
}

bool key_readable(const StartFacts&) {
    auto paths = resolve_paths();
    if (!paths.ok()) return false;
    auto key = load_key(key_store(*paths));
    return key.ok() && key->has_value();
}

void heal_client_configs_once() {
    // Nothing of the repair is shown at start; a failure is retried by the
    // next sign-in or switch.
    (void)heal_client_configs();
}

}  // namespace vantrel::shell
