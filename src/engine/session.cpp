/*
 * Sets up one engine operation: the journal goes on the heap, then the context binds to it; the
 * first failing step's error ends it.
 */
#include "engine/session.h"

namespace vantrel {

Result<EngineSession> open_session(std::chrono::milliseconds lock_wait) {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    GatewayConfig gateway = load_gateway_config();
    VT_TRY_ASSIGN(JournalSession opened, JournalSession::open(paths.store_dir, lock_wait));
    auto journal = std::make_unique<JournalSession>(std::move(opened));
    // Looked up after the journal opens, so a failure here returns its error and destroys the
    // opened journal.
    VT_TRY_ASSIGN(std::string exe, program_path());
    SetupCtx ctx{std::move(exe), std::move(paths), std::move(gateway), *journal};
    return EngineSession(std::move(journal), std::move(ctx));
}

}  // namespace vantrel
