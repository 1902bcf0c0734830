/*
 * Joins and splits paths as plain bytes on '/', never touching the file system. path_parent and
 * path_file_name first drop trailing slashes, keeping a lone "/", then cut at the last slash;
 * path_display passes a path through lossy_utf8 for messages.
 */
#include "util/path.h"

#include "util/text.h"

namespace vantrel {

std::string path_join(std::string_view base, std::string_view component) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') out += '/';
    out += component;
    return out;
}

namespace {
std::string_view strip_trailing_slashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}
}  // namespace

std::string path_parent(std::string_view path) {
    std::string_view p = strip_trailing_slashes(path);
    // The root has no parent.
    if (p == "/") return "";
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return "";
    std::string_view parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    // Empty here means the only slash was the root's: "/x" gives "/".
    if (parent.empty()) return "/";
    return std::string(parent);
}

std::string_view path_file_name(std::string_view path) {
    std::string_view p = strip_trailing_slashes(path);
    if (p == "/") return {};
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string path_display(std::string_view path) { return lossy_utf8(path); }

}  // namespace vantrel
