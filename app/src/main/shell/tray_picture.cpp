#include "shell/tray_picture.h"

#include <cstdlib>

#include "shell/web_panel.h"
#include "util/file.h"

namespace vantrel::shell {

Result<std::string> tray_picture() {
#ifdef VANTREL_SHELL_TEST_BUILD
    // Only the shell built for the tests reads this: a picture that does
    // not decode cannot be built into the product to test its start failure.
    if (const char* path = std::getenv("VANTREL_TEST_TRAY_PICTURE")) return read_file_bytes(path);
#endif
    return embedded_file("/icons/tray.png");
}

}  // namespace vantrel::shell
