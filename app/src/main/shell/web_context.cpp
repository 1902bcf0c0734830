#include "shell/web_context.h"

namespace vantrel::shell {

namespace {

// By default the web process reads /proc/self/smaps every 30 s to decide
// whether to release memory: a wake-up for nothing while the panel sits
// idle, as its page is small and steady, far below the limits at which
// WebKit releases anything.  (The UI process's monitor of the system's
// memory, every 5 s, has no setting.)
constexpr double kMemoryPollSeconds = 300;

}  // namespace

WebKitWebContext* web_context() {
    static WebKitWebContext* const context = [] {
        g_autoptr(WebKitMemoryPressureSettings) settings = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_poll_interval(settings, kMemoryPollSeconds);
        return WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
    }();
    return context;
}

}  // namespace vantrel::shell
