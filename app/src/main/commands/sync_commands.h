// The four commands answered at once on the main thread.
#pragma once

#include "commands/dispatch.h"
#include "json/json.h"

namespace vantrel::app {

// "W trybie testowym i w wersji deweloperskiej uruchamianie razem z systemem
// jest wyłączone."
extern const char* const kAutostartRefused;

Reply status_command();
Reply logout_command();
Reply login_key_command(const json::Value& args);
Reply autostart_command(const json::Value& args);

}  // namespace vantrel::app
