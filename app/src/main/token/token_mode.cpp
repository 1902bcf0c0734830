/*
 * Prints the stored gateway key and a line feed to standard output, returning 0, or 1 when the key
 * cannot be read and 101 when writing it fails, with the reason on standard error.
 */
#include "token/token_mode.h"

#include <string>

#include "engine/key_store.h"
#include "util/file.h"

namespace vantrel {

int run_token_mode() {
    auto key = gateway_token();
    if (!key.ok()) {
        (void)write_all(2, "vantrel: " + key.error().outermost() + "\n");
        return 1;
    }
    std::string line = std::move(key).value();
    line += '\n';
    if (auto written = write_all(1, line); !written.ok()) {
        (void)write_all(2, "vantrel: cannot write the key: " + written.error().message() + "\n");
        return 101;
    }
    return 0;
}

}  // namespace vantrel
