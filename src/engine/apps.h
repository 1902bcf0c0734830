// Finding a supported app by its id text.
#pragma once

#include <string_view>

#include "engine/client_app.h"
#include "util/result.h"

namespace vantrel {

// The app whose id text equals `text`, ASCII letters compared without regard
// to case; else "invalid variant: {text}".
Result<AppId> parse_app_id(std::string_view text);

}  // namespace vantrel
