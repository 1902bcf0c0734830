// The shell's one web context, in place of WebKit's default one: the same
// but for how often its web process measures its own memory.
#pragma once

#include <webkit2/webkit2.h>

namespace vantrel::shell {

// Made on first use, on the main thread, and kept for the process's life.
WebKitWebContext* web_context();

}  // namespace vantrel::shell
