/*
 * Gives ClientApp's default behaviour: a restart target only when the facts carry a bundle
 * identifier, while the other optional steps succeed and return nothing.
 */
#include "engine/client_app.h"

namespace vantrel {

std::optional<RestartTarget> ClientApp::restart_target() const {
    if (!facts_.bundle_id) return std::nullopt;
    return RestartTarget{facts_.name, facts_.bundle_id};
}

Result<Report> ClientApp::before_off(SetupCtx&, Reverter&) const { return Report{}; }

Result<std::vector<std::string>> ClientApp::repair(SetupCtx&, const std::string&) const {
    return std::vector<std::string>{};
}

const TomlRules* ClientApp::toml_rules() const { return nullptr; }

WrittenKeys ClientApp::keys_in_copy(std::string_view) const { return {}; }

}  // namespace vantrel
