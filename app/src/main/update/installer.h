// Installing a release into an installation (update/installation.h): the
// pair goes into a folder of its own, P/lib/vantrel/<version>, and becomes
// current when a new link is renamed over P/bin/vantrel.  A kill at any
// moment leaves the link naming the whole old pair or the whole new one;
// what it leaves besides, the next install or start removes.
#pragma once

#include <string>
#include <string_view>

#include "update/installation.h"
#include "util/result.h"

namespace vantrel::app {

// Unpacks the package (a verified tar.gz) as release `version` and switches
// the link to it.  Errors: "another update is being installed";
// "cannot install the update: …" for the file system; those of
// unpack_package.  On a failure the link still names the former pair.
Result<void> install_release(const Installation& installation, const std::string& version, std::string_view package,
                             const StepHook& before_step = {});

}  // namespace vantrel::app
