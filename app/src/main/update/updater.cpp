#include "update/updater.h"

#include "build_config.h"
#include "engine/locations.h"
#include "login/http.h"
#include "update/download.h"
#include "update/installer.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel::app {

const char* const kPackageManagedText =
    "ta kopia vantrel pochodzi z pakietu systemowego i nie aktualizuje się sama; zaktualizuj ją przez menedżer "
    "pakietów systemu";

namespace {

constexpr size_t kMaxManifestBytes = 1024 * 1024;

// The copy to update: its installation, or none when it runs from
// elsewhere (then `running_dir` says from where).
struct UpdateTarget {
    std::optional<Installation> installation;
    std::string running_dir;
};

Result<UpdateTarget> update_target(const UpdateSettings& settings) {
    if (!settings.installed_link.empty()) {
        auto installation = installation_at(settings.installed_link);
        if (!installation) return Error("cannot install the update: no installation at " + settings.installed_link);
        return UpdateTarget{installation, installation->running_dir};
    }
    auto exe = current_exe_path();
    if (!exe.ok()) return std::move(exe).error().context("cannot install the update");
    return UpdateTarget{installation_of(*exe), path_parent(*exe)};
}

// Whatever a manifest offers, only a newer release is installed.
Result<void> check_newer(const std::string& offered, const std::string& running) {
    auto offered_version = parse_semver(offered);
    auto running_version = parse_semver(running);
    if (!offered_version || !running_version || compare_semver(*offered_version, *running_version) <= 0)
        return Error("version " + offered + " is not newer than the running version " + running);
    return ok();
}

// The signature binds the package to one release: its trusted comment must
// name the version the manifest offers and this platform's file.
Result<void> check_signed_release(std::string_view comment, const std::string& version, const std::string& target) {
    std::optional<std::string_view> signed_version, signed_file;
    while (!comment.empty()) {
        size_t end = comment.find_first_of(" \t");
        std::string_view word = comment.substr(0, end);
        if (starts_with(word, "version:")) signed_version = word.substr(8);
        if (starts_with(word, "file:")) signed_file = word.substr(5);
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
    }
    std::string file = "vantrel-" + version + "-" + target + ".tar.gz";
    Result<void> checked = ok();
    if (!signed_version || !signed_file)
        checked = Error("the package's signature names no release");
    else if (*signed_version != version)
        checked = Error("the package is signed as version " + std::string(*signed_version) +
                        ", but the update manifest offers version " + version);
    else if (*signed_file != file)
        checked = Error("the package is signed as " + std::string(*signed_file) + ", not as " + file);
    if (!checked.ok()) return std::move(checked).error().context("signature check failed");
    return ok();
}

// Only Linux packages are built: a macOS app bundle would be replaced as a
// whole directory, which this program does not do.
Result<void> check_installable(const UpdateSettings& settings) {
    if (!starts_with(settings.target, "linux-"))
        return Error("installing updates is not supported on this system (" + settings.target + ")");
    return ok();
}

FetchLimits limits(const UpdateSettings& settings, std::chrono::milliseconds timeout, size_t max_bytes) {
    FetchLimits l;
    l.timeout = timeout;
    l.max_bytes = max_bytes;
    l.allow_loopback_http = settings.allow_loopback_http;
    return l;
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

UpdateSettings builtin_update_settings() {
    UpdateSettings s;
    s.endpoint = build::kUpdateEndpoint;
    s.pubkey = build::kUpdatePubkey;
    s.current_version = build::kVersion;
    s.target = build::kUpdateTarget;
    return s;
}

Result<std::optional<UpdateInfo>> check_update(const UpdateSettings& settings) {
    auto fetched = fetch(settings.endpoint, limits(settings, settings.manifest_timeout, kMaxManifestBytes));
    if (!fetched.ok()) return std::move(fetched).error().context("cannot fetch the update manifest");
    if (!is_success(fetched->status))
        return Error("update manifest request failed with status: " + http::status_text(fetched->status));
    VT_TRY_ASSIGN(Manifest manifest, parse_manifest(fetched->body));
    return offered_update(manifest, settings.current_version, settings.target);
}

Result<void> install_update(const UpdateSettings& settings, const UpdateInfo& update) {
    VT_TRY(check_installable(settings));
    VT_TRY(check_newer(update.version, settings.current_version));
    // The key and the place are checked before anything is fetched: a
    // broken build setting or a copy the package manager owns should not
    // cost a download.  A copy that is not installed (a build tree) still
    // fetches and checks the package, so that the whole exchange can be
    // tried from one; only the writing is refused.
    VT_TRY_ASSIGN(MinisignKey key, parse_minisign_key(settings.pubkey));
    VT_TRY_ASSIGN(UpdateTarget place, update_target(settings));
    if (place.installation && package_managed(*place.installation)) return Error(kPackageManagedText);

    auto fetched = fetch(update.url, limits(settings, settings.download_timeout, settings.max_package_bytes));
    if (!fetched.ok()) return std::move(fetched).error().context("cannot download the update");
    if (!is_success(fetched->status))
        return Error("Download request failed with status: " + http::status_text(fetched->status));

    // Nothing of the package is looked at before its signature holds.
    VT_TRY_ASSIGN(std::string comment, verify_minisign(key, update.signature, fetched->body));
    VT_TRY(check_signed_release(comment, update.version, settings.target));
    if (!place.installation)
        return Error("cannot install the update: this copy of vantrel is not installed: it runs from " +
                     path_display(place.running_dir));
    return install_release(*place.installation, update.version, fetched->body, settings.before_step);
}

}  // namespace vantrel::app
