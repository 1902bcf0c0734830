// What every client step works with: the running executable, the locations,
// the gateway settings and the loaded change journal; and the one way to set
// all of that up.
#pragma once

#include <memory>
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

// The set-up of one engine operation: the journal session held (so no other
// writer comes between its load and its save) and the context over it.
class EngineSession {
public:
    SetupCtx& ctx() { return ctx_; }
    const SetupCtx& ctx() const { return ctx_; }
    // Saves the journal; the lock is held until the session ends.
    Result<void> save() { return journal_->save(); }

private:
    friend Result<EngineSession> open_session();
    EngineSession(std::unique_ptr<JournalSession> journal, SetupCtx ctx)
        : journal_(std::move(journal)), ctx_(std::move(ctx)) {}
    // On the heap, so that the context's reference to the log survives a move.
    std::unique_ptr<JournalSession> journal_;
    SetupCtx ctx_;
};

// Resolves the locations, reads the gateway settings, opens the journal
// session and finds the running executable, in that order; the first error
// is the answer.
Result<EngineSession> open_session();

}  // namespace vantrel
