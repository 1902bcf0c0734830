// The tray icon's picture: the PNG built into the shell.
#pragma once

#include <string>

#include "util/result.h"

namespace vantrel::shell {

Result<std::string> tray_picture();

}  // namespace vantrel::shell
