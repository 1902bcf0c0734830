/*
 * Adapts the process's own start-at-login and update functions to the Facilities interface. Each
 * object keeps its own copy of the update settings and passes it to every check and install.
 * Autostart is forwarded unchanged to app::autostart().
 */
#include "commands/system_facilities.h"

namespace vantrel::app {

namespace {

class SystemFacilities final : public Facilities {
public:
    explicit SystemFacilities(UpdateSettings settings) : settings_(std::move(settings)) {}

    Autostart& autostart() override { return app::autostart(); }
    Result<std::optional<UpdateInfo>> check_update() override { return app::check_update(settings_); }
    Result<void> install_update(const UpdateInfo& update) override { return app::install_update(settings_, update); }

private:
    UpdateSettings settings_;
};

}  // namespace

std::shared_ptr<Facilities> system_facilities() { return system_facilities(builtin_update_settings()); }

std::shared_ptr<Facilities> system_facilities(UpdateSettings settings) {
    return std::make_shared<SystemFacilities>(std::move(settings));
}

}  // namespace vantrel::app
