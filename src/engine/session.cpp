#include "engine/session.h"

namespace vantrel {

Result<EngineSession> open_session() {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    GatewayConfig gateway = load_gateway_config();
    VT_TRY_ASSIGN(JournalSession journal, JournalSession::open(paths.store_dir));
    auto held = std::make_unique<JournalSession>(std::move(journal));
    VT_TRY_ASSIGN(std::string exe, current_exe_path());
    Log& log = held->log();
    return EngineSession(std::move(held), SetupCtx{std::move(exe), std::move(paths), std::move(gateway), log});
}

}  // namespace vantrel
