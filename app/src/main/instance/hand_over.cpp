/*
 * Reaches the session bus through GIO loaded at run time, to ask whether an application id is
 * already owned and to pass a second start's command line to the running instance. gio() binds
 * every needed function once, or yields nullptr. connect() opens the session bus and wraps it in
 * GioSessionBus, which owns and releases the connection. name_has_owner calls the bus daemon's
 * NameHasOwner. hand_over calls org.gtk.Application.CommandLine with the arguments, the working
 * directory and any startup tokens. A bus failure reads as false.
 */
#include "instance/hand_over.h"

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdlib>

namespace vantrel::app {

namespace {

// GIO's functions this needs, bound by name; the functions' own types come
// from its headers, its code from the library loaded at run time.
struct Gio {
    decltype(&g_bus_get_sync) bus_get_sync = nullptr;
    decltype(&g_dbus_connection_call_sync) call_sync = nullptr;
    decltype(&g_variant_new_string) new_string = nullptr;
    decltype(&g_variant_new_object_path) new_object_path = nullptr;
    decltype(&g_variant_new_bytestring) new_bytestring = nullptr;
    decltype(&g_variant_new_bytestring_array) new_bytestring_array = nullptr;
    decltype(&g_variant_new_variant) new_variant = nullptr;
    decltype(&g_variant_new_dict_entry) new_dict_entry = nullptr;
    decltype(&g_variant_new_array) new_array = nullptr;
    decltype(&g_variant_new_tuple) new_tuple = nullptr;
    decltype(&g_variant_get_child_value) child_value = nullptr;
    decltype(&g_variant_get_boolean) get_boolean = nullptr;
    decltype(&g_variant_unref) variant_unref = nullptr;
    decltype(&g_object_unref) object_unref = nullptr;
    decltype(&g_error_free) error_free = nullptr;
};

template <class F>
bool bind(void* library, F& fn, const char* name) {
    // The cast gives fn the exact type declared in GIO's headers, so calls through it are checked
    // against the real signature. A missing symbol leaves it null and reports false.
    fn = reinterpret_cast<F>(::dlsym(library, name));
    return fn != nullptr;
}

// Loaded once; GLib is never unloaded (the shell, loaded later, uses it too).
const Gio* gio() {
    // A function-local static, so the loader runs once even across threads; a failed load or bind
    // is remembered as nullptr and never retried.
    static const Gio* loaded = []() -> const Gio* {
        // RTLD_NOW resolves every symbol at load time, so a broken library fails here, not at the
        // first call.
        void* library = ::dlopen(VANTREL_GIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        // Static so that the returned pointer stays valid; the && chain stops at the first missing
        // symbol.
        static Gio g;
        bool ok = bind(library, g.bus_get_sync, "g_bus_get_sync") &&
                  bind(library, g.call_sync, "g_dbus_connection_call_sync") &&
                  bind(library, g.new_string, "g_variant_new_string") &&
                  bind(library, g.new_object_path, "g_variant_new_object_path") &&
                  bind(library, g.new_bytestring, "g_variant_new_bytestring") &&
                  bind(library, g.new_bytestring_array, "g_variant_new_bytestring_array") &&
                  bind(library, g.new_variant, "g_variant_new_variant") &&
                  bind(library, g.new_dict_entry, "g_variant_new_dict_entry") &&
                  bind(library, g.new_array, "g_variant_new_array") &&
                  bind(library, g.new_tuple, "g_variant_new_tuple") &&
                  bind(library, g.child_value, "g_variant_get_child_value") &&
                  bind(library, g.get_boolean, "g_variant_get_boolean") &&
                  bind(library, g.variant_unref, "g_variant_unref") &&
                  bind(library, g.object_unref, "g_object_unref") && bind(library, g.error_free, "g_error_free");
        return ok ? &g : nullptr;
    }();
    return loaded;
}

// GApplication's object path for an application id: "/" and the id with
// its dots as slashes and its dashes as underscores.
std::string application_path(const std::string& app_id) {
    // For example, "vantrel.app" becomes "/vantrel/app" and "my-app.x" becomes "/my_app/x".
    std::string path = "/" + app_id;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

class GioSessionBus : public SessionBus {
public:
    GioSessionBus(const Gio& g, GDBusConnection* bus) : g_(g), bus_(bus) {}
    // The connection reference from bus_get_sync is owned here; copying is deleted so that it is
    // released only once.
    ~GioSessionBus() override { g_.object_unref(bus_); }
    GioSessionBus(const GioSessionBus&) = delete;
    GioSessionBus& operator=(const GioSessionBus&) = delete;

    bool name_has_owner(const std::string& name) override {
        GVariant* name_arg = g_.new_string(name.c_str());
        // new_tuple sinks the floating string and the call sinks the floating tuple, so nothing
        // built here is unreffed by hand.
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_.new_tuple(&name_arg, 1));
        if (!reply) return false;
        // The reply is the tuple (b); child_value returns a new reference, so both it and the
        // reply are released.
        GVariant* owned = g_.child_value(reply, 0);
        bool answer = g_.get_boolean(owned);
        g_.variant_unref(owned);
        g_.variant_unref(reply);
        return answer;
    }

    bool hand_over(const std::string& app_id, const std::vector<std::string>& arguments,
                   const std::string& working_directory) override {
        std::vector<const char*> argv;
        for (const auto& argument : arguments) argv.push_back(argument.c_str());
        std::vector<GVariant*> platform;
        // cwd is sent as a bytestring, so the path's bytes pass unchanged.
        platform.push_back(entry("cwd", g_.new_bytestring(working_directory.c_str())));
        // The launcher's startup notification ends when the running
        // instance shows its window.
        for (auto [key, variable] : {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                     std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}}) {
            const char* value = std::getenv(variable);
            if (value && *value) platform.push_back(entry(key, g_.new_string(value)));
        }
        // The parameters have the shape (oaaya{sv}). platform always holds the cwd entry, and
        // new_array needs at least one child to infer the element type when it is given none.
        GVariant* parameters[] = {
            // Where a GApplication that prints would answer; nothing of ours
            // prints to a second start.
            g_.new_object_path("/org/gtk/Application/CommandLine"),
            g_.new_bytestring_array(argv.data(), static_cast<gssize>(argv.size())),
            g_.new_array(nullptr, platform.data(), platform.size()),
        };
        // Any reply counts as accepted; its content is not read.
        GVariant* reply = call(app_id.c_str(), application_path(app_id).c_str(), "org.gtk.Application",
                               "CommandLine", g_.new_tuple(parameters, 3));
        if (!reply) return false;
        g_.variant_unref(reply);
        return true;
    }

private:
    GVariant* entry(const char* key, GVariant* value) {
        // new_variant boxes the value to fit the v of a{sv}.
        return g_.new_dict_entry(g_.new_string(key), g_.new_variant(value));
    }

    // Takes the floating `parameters`; the reply, or nullptr on any error.
    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* parameters) {
        GError* error = nullptr;
        // Not started by the bus when nothing owns the name: the running
        // instance is asked, never launched.
        GVariant* reply = g_.call_sync(bus_, name, path, interface, method, parameters, nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &error);
        // The error's text is dropped; callers learn of failure only from the null reply.
        if (error) g_.error_free(error);
        return reply;
    }

    const Gio& g_;
    GDBusConnection* bus_;
};

}  // namespace

std::unique_ptr<SessionBus> SessionBus::connect() {
    const Gio* g = gio();
    if (!g) return nullptr;
    GError* error = nullptr;
    // The bus connection may be shared within the process; the reference returned here is passed
    // on to GioSessionBus, which unrefs it.
    GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g->error_free(error);
    if (!bus) return nullptr;
    return std::make_unique<GioSessionBus>(*g, bus);
}

}  // namespace vantrel::app
