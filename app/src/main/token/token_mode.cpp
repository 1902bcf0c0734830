#include "token/token_mode.h"

#include <cerrno>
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
    if (int err = write_all(1, line)) {
        const Error cause = Error::from_os(err < 0 ? EIO : err);
        (void)write_all(2, "vantrel: cannot write the key: " + cause.message() + "\n");
        return 101;
    }
    return 0;
}

}  // namespace vantrel
