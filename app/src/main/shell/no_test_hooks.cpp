// The product's side of shell/test_hooks.h: nothing differs.
#include "shell/test_hooks.h"

namespace vantrel::shell::test_hooks {

void at_start() {}

std::optional<Result<std::string>> tray_picture() { return std::nullopt; }

GResource* page_files() { return nullptr; }

void web_view_created(WebKitWebView*) {}

}  // namespace vantrel::shell::test_hooks
