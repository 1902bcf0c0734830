// Every point where the shell built for the tests differs from the product,
// in one place.  The product links no_test_hooks.cpp, where each does
// nothing; the shell of the tests links test_hooks.cpp, which reads the
// VANTREL_TEST_* variables.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "util/result.h"

namespace vantrel::shell::test_hooks {

// Once the display is open, before the application is built.
void at_start();

// A tray picture in place of the built-in one; none: the built-in one.
std::optional<Result<std::string>> tray_picture();

// A bundle of page files (a GLib resource in the layout of the built-in
// one) served in place of the built-in files; nullptr: the built-in files.
GResource* page_files();

// The panel's web view, created, before its page loads.
void web_view_created(WebKitWebView* view);

}  // namespace vantrel::shell::test_hooks
