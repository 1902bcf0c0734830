// What every client step works with: the running executable, the locations,
// the gateway settings and the loaded change journal.
#pragma once

#include <string>
#include <vector>

#include "edit/journal.h"
#include "engine/locations.h"

namespace vantrel {

struct SetupCtx {
    std::string exe;        // the running executable's canonical path
    Paths paths;
    GatewayConfig gateway;
    Log& journal;           // changed in place; saved by whoever opened the journal session
};

// One line of a switch or undo report.
enum class ReportKind { Done, Skipped, Action, Warning };

struct ReportLine {
    ReportKind kind;
    std::string text;
};

using Report = std::vector<ReportLine>;

}  // namespace vantrel
