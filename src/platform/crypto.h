// SHA-256 and the system's random source (through OpenSSL).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantrel {

// The 32 bytes of the SHA-256 digest of `data`.
std::string sha256(std::string_view data);

// Fills `out` with `size` random bytes.  The error names OpenSSL's reason
// under "cannot get {size} bytes of OS randomness".
Result<void> random_bytes(unsigned char* out, size_t size);

}  // namespace vantrel
