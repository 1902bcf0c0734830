// The registry: every supported app, in the order of the panel's rows.  An
// app is added here and in a folder of its own; the engine finds it through
// all_apps() and asks nothing of it but what engine/client_app.h offers.
#include "clients/claude_code/claude_code_app.h"
#include "clients/claude_desktop/claude_desktop_app.h"
#include "clients/codex/codex_app.h"
#include "engine/client_app.h"

namespace vantrel {

std::span<const AppId> all_apps() {
    static const AppId kApps[] = {codex_app().id(), claude_code_app().id(), claude_desktop_app().id()};
    return kApps;
}

}  // namespace vantrel
