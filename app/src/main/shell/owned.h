// One owned reference to a GLib, GTK or WebKit object, given back when the
// holder goes, so that no path can forget it.  Locals use g_autoptr; members
// and references that cross a callback use this.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vantrel::shell {

template <auto Release>
struct ReleaseWith {
    template <typename T>
    void operator()(T* object) const {
        Release(object);
    }
};

// Owned<GtkApplication>; Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>.
template <typename T, auto Release = g_object_unref>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// Takes a reference of its own to a GObject that someone else owns.
template <typename T>
Owned<T> add_ref(T* object) {
    return Owned<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace vantrel::shell
