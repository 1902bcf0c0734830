// Pictures the shell shows (the tray's, the windows' icon), decoded from
// the PNG data they are kept as.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "shell/owned.h"
#include "util/result.h"

namespace vantrel::shell {

// Error: the decoder's own text, or "no picture in the data".
Result<Owned<GdkPixbuf>> decode_png(std::string_view png);

}  // namespace vantrel::shell
