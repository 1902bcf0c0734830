// Claude Desktop as one of the supported apps (engine/client_app.h).
#pragma once

#include "engine/client_app.h"

namespace vantrel {

const ClientApp& claude_desktop_app();

}  // namespace vantrel
