/*
 * Keeps the process-wide Facilities object behind a mutex and builds the system's own on demand.
 * SystemFacilities forwards autostart to app::autostart() and the update calls to check_update and
 * install_update, using the settings it was built with. current_facilities fills an empty slot
 * with system_facilities() under the lock, so setting null brings back the system's own at the
 * next call. Callers get a shared_ptr copy that stays valid after a later set_facilities.
 */
#include "commands/facilities.h"

#include <mutex>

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

std::mutex g_mutex;
// A function-local static, reached here only under g_mutex by set_facilities and
// current_facilities.
std::shared_ptr<Facilities>& slot() {
    static std::shared_ptr<Facilities> facilities;
    return facilities;
}

}  // namespace

std::shared_ptr<Facilities> system_facilities() { return system_facilities(builtin_update_settings()); }

std::shared_ptr<Facilities> system_facilities(UpdateSettings settings) {
    return std::make_shared<SystemFacilities>(std::move(settings));
}

void set_facilities(std::shared_ptr<Facilities> facilities) {
    std::lock_guard lock(g_mutex);
    slot() = std::move(facilities);
}

std::shared_ptr<Facilities> current_facilities() {
    std::lock_guard lock(g_mutex);
    if (!slot()) slot() = system_facilities();
    return slot();
}

}  // namespace vantrel::app
