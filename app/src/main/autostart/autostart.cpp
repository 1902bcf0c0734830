#include "autostart/autostart.h"

#include <cerrno>
#include <unistd.h>

#include "autostart/autostart_forms.h"
#include "edit/atomic_file.h"
#include "engine/locations.h"
#include "platform/system.h"
#include "update/installation.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

AutostartPlace place_for(const Paths& paths, std::string program) {
    AutostartPlace place;
    place.home = paths.home;
    // The store directory lies directly in the user's configuration
    // directory (XDG_CONFIG_HOME, ~/.config, or the test home's .config).
    place.config_dir = path_parent(paths.store_dir);
    place.program = std::move(program);
    return place;
}

// The running program's facility: the place is resolved at each call, so
// that a moved executable or a changed environment is followed.
class RunningAutostart : public Autostart {
public:
    Result<void> enable() override {
        auto form = current();
        if (!form.ok()) return std::move(form).error().context("cannot switch start at login on");
        return (*form)->enable();
    }
    Result<void> disable() override {
        // Removing the entry needs no program: a copy that was moved or
        // deleted can still take its entry away.
        VT_TRY_ASSIGN(Paths paths, resolve_paths());
        return make_autostart(place_for(paths, ""))->disable();
    }
    Result<bool> is_enabled() override {
        VT_TRY_ASSIGN(auto form, current());
        return form->is_enabled();
    }

private:
    static Result<std::unique_ptr<Autostart>> current() {
        VT_TRY_ASSIGN(AutostartPlace place, running_autostart_place());
        return make_autostart(place);
    }
};

}  // namespace

bool entry_can_hold(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || c == 0x7F) return false;
    }
    return true;
}

Result<std::optional<std::string>> read_entry(const std::string& path) {
    auto text = read_file_bytes(path);
    if (text.ok()) return std::optional<std::string>(std::move(text).value());
    if (text.error().os_code() == ENOENT) return std::optional<std::string>();
    return std::move(text).error().context("cannot read " + path_display(path));
}

Result<void> write_entry(const std::string& path, std::string_view data) {
    return write_atomic(path, data).context("cannot switch start at login on");
}

Result<void> remove_entry(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
    return Error::last_os().context("cannot remove " + path_display(path)).context("cannot switch start at login off");
}

std::unique_ptr<Autostart> make_autostart(const AutostartPlace& place) {
    if (host_kind() == HostKind::MacOS) return make_launch_agent(place);
    return make_xdg_autostart(place);
}

Result<AutostartPlace> running_autostart_place() {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    // The installation's link, never a release's own folder, which the next
    // update removes.
    VT_TRY_ASSIGN(std::string program, running_program_path());
    return place_for(paths, std::move(program));
}

Autostart& autostart() {
    static RunningAutostart facility;
    return facility;
}

}  // namespace vantrel::app
