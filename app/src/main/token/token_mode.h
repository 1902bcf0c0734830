#pragma once

namespace vantrel {

// The "token" mode: prints the stored gateway key and a line feed on standard
// output (0), or "vantrel: " and the outermost error text on standard error
// (1); a failed write of the key gives 101.
int run_token_mode();

}  // namespace vantrel
