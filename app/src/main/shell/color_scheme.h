// The desktop's light or dark preference, followed for the life of the
// application.
#pragma once

namespace vantrel::shell {

// Follows the settings portal's color-scheme, which the page's
// prefers-color-scheme then reflects.  Without a session bus or a portal,
// GTK's own settings stand.  Once, on the main thread.
void follow_desktop_color_scheme();

}  // namespace vantrel::shell
