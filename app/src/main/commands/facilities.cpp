#include "commands/facilities.h"

#include <mutex>

namespace vantrel::app {

namespace {

std::mutex g_mutex;
std::shared_ptr<Facilities>& slot() {
    static std::shared_ptr<Facilities> facilities;
    return facilities;
}

}  // namespace

void set_facilities(std::shared_ptr<Facilities> facilities) {
    std::lock_guard lock(g_mutex);
    slot() = std::move(facilities);
}

std::shared_ptr<Facilities> current_facilities() {
    std::lock_guard lock(g_mutex);
    return slot();
}

}  // namespace vantrel::app
