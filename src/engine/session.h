// What every client step works with: the running executable, the locations,
// the gateway settings and the loaded change journal; and the one way to set
// all of that up.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "edit/journal_session.h"
#include "engine/locations.h"

namespace vantrel {

struct SetupCtx {
    std::string exe;  // the path that runs this program (program_path())
    Paths paths;
    GatewayConfig gateway;
    // Its log is changed in place; every read-change-write of a client file
    // runs as one of its units (JournalSession::unit), which saves it.
    JournalSession& journal;
};

// One line of a switch or undo report.
enum class ReportKind { Done, Skipped, Action, Warning };

struct ReportLine {
    ReportKind kind;
    std::string text;
};

using Report = std::vector<ReportLine>;

// The set-up of one engine operation: its journal session (which writes the
// journal in short locked steps, merged with what other writers saved) and
// the context over it.
class EngineSession {
public:
    SetupCtx& ctx() { return ctx_; }
    const SetupCtx& ctx() const { return ctx_; }
    // Saves what this operation changed in the journal; nothing when nothing.
    Result<void> save() { return journal_->save(); }

private:
    friend Result<EngineSession> open_session(std::chrono::milliseconds lock_wait);
    EngineSession(std::unique_ptr<JournalSession> journal, SetupCtx ctx)
        : journal_(std::move(journal)), ctx_(std::move(ctx)) {}
    // On the heap, so that the context's reference to it survives a move.
    std::unique_ptr<JournalSession> journal_;
    SetupCtx ctx_;
};

// Resolves the locations, reads the gateway settings, opens the journal
// session and finds the running executable, in that order; the first error
// is the answer.  `lock_wait`: how long the session waits for the store's
// lock (edit/store_lock.h), brief on the main thread.
Result<EngineSession> open_session(std::chrono::milliseconds lock_wait = kWorkerLockWait);

}  // namespace vantrel
