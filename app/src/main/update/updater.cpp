#include "update/updater.h"

#include "build_config.h"
#include "engine/locations.h"
#include "login/http.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/package.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

constexpr size_t kMaxManifestBytes = 1024 * 1024;

Result<std::string> install_dir(const UpdateSettings& settings) {
    if (!settings.install_dir.empty()) return settings.install_dir;
    VT_TRY_ASSIGN(std::string exe, current_exe_path());
    return path_parent(exe);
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
    // The key is checked before anything is fetched: a broken build setting
    // should not cost a download.
    VT_TRY_ASSIGN(MinisignKey key, parse_minisign_key(settings.pubkey));
    VT_TRY_ASSIGN(std::string dir, install_dir(settings).context("cannot install the update"));

    auto fetched = fetch(update.url, limits(settings, settings.download_timeout, settings.max_package_bytes));
    if (!fetched.ok()) return std::move(fetched).error().context("cannot download the update");
    if (!is_success(fetched->status))
        return Error("Download request failed with status: " + http::status_text(fetched->status));

    // Nothing of the package is looked at before its signature holds.
    VT_TRY(verify_minisign(key, update.signature, fetched->body));
    VT_TRY_ASSIGN(std::vector<PackageFile> files, unpack_package(fetched->body));
    return install_files(dir, files);
}

}  // namespace vantrel::app
