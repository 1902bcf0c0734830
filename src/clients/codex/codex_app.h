// Codex as one of the supported apps (engine/client_app.h).
#pragma once

#include "engine/client_app.h"

namespace vantrel {

const ClientApp& codex_app();

}  // namespace vantrel
