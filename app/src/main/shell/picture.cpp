/*
 * Decodes PNG bytes into a GdkPixbuf through a loader fixed to the PNG type, giving either the
 * picture or the decoder's error text.
 */
#include "shell/picture.h"

namespace vantrel::shell {

Result<Owned<GdkPixbuf>> decode_png(std::string_view png) {
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    g_autoptr(GError) error = nullptr;
    bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error) &&
                   gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pixbuf) {
        // A loader is closed before it goes, or it complains.
        if (!decoded) gdk_pixbuf_loader_close(loader, nullptr);
        return Error(error ? error->message : "no picture in the data");
    }
    // The pixbuf belongs to the loader, which g_autoptr releases at return, so the result has to
    // hold a reference of its own.
    return add_ref(pixbuf);
}

}  // namespace vantrel::shell
