/*
 * Parses the update manifest's JSON into a Manifest and decides whether it offers an update for a
 * target. read_manifest walks the top object with helpers that tell required fields from optional
 * ones and wrap each error with the field's name. parse_manifest puts "invalid update manifest"
 * outermost. offered_update compares versions and picks the target's package.
 */
#include "update/manifest.h"

#include "json/json.h"
#include "json/reader.h"

namespace vantrel::app {

namespace {

constexpr const char* kInvalid = "invalid update manifest";

// A missing required field is an error, while an optional one that is missing or null gives
// nullptr. A required field that is null still reaches the type check: "notes": null means no
// notes, but "url": null is a type error.
Result<const json::Value*> member(const json::Object& object, std::string_view key, bool required) {
    const json::Value* value = object.find(key);
    if (!value || (!required && value->is_null())) {
        if (required) return Error(json::missing_field(key));
        return static_cast<const json::Value*>(nullptr);
    }
    return value;
}

Result<std::optional<std::string>> string_member(const json::Object& object, std::string_view key, bool required) {
    VT_TRY_ASSIGN(const json::Value* value, member(object, key, required));
    if (!value) return std::optional<std::string>();
    const std::string* text = value->if_string();
    // The wrong type is reported under the field's backquoted name, such as "`version`".
    if (!text) return Error(json::invalid_type(*value, "a string")).context("`" + std::string(key) + "`");
    return std::optional<std::string>(*text);
}

Result<const json::Object*> object_member(const json::Object& object, std::string_view key) {
    VT_TRY_ASSIGN(const json::Value* value, member(object, key, true));
    const json::Object* inner = value->if_object();
    if (!inner) return Error(json::invalid_type(*value, "an object")).context("`" + std::string(key) + "`");
    return inner;
}

Result<Manifest> read_manifest(std::string_view text) {
    auto parsed = json::parse(text);
    // A parse failure gets "not JSON" as context, below "invalid update manifest".
    if (!parsed.ok()) return std::move(parsed).error().context("not JSON");
    const json::Value& root = *parsed;
    const json::Object* top = root.if_object();
    if (!top) return Error(json::invalid_type(root, "an object"));
    Manifest m;
    VT_TRY_ASSIGN(auto version, string_member(*top, "version", true));
    // Required, so the optional is always engaged here.
    m.version = *version;
    auto semver = parse_semver(m.version);
    if (!semver) return Error("`version`: not a semantic version: " + json::debug_quoted(m.version));
    m.semver = std::move(*semver);
    VT_TRY_ASSIGN(m.notes, string_member(*top, "notes", false));
    VT_TRY_ASSIGN(m.pub_date, string_member(*top, "pub_date", false));
    VT_TRY_ASSIGN(const json::Object* platforms, object_member(*top, "platforms"));
    // Each platform must be an object holding url and signature strings; any other members are not
    // looked at.
    for (const auto& [name, entry] : *platforms) {
        const json::Object* package = entry.if_object();
        std::string where = "`platforms`: `" + name + "`";
        if (!package) return Error(json::invalid_type(entry, "an object")).context(where);
        auto url = string_member(*package, "url", true);
        if (!url.ok()) return std::move(url).error().context(where);
        auto signature = string_member(*package, "signature", true);
        if (!signature.ok()) return std::move(signature).error().context(where);
        // Both were read as required, so dereferencing the Result and then the optional finds a
        // value.
        m.platforms[name] = PlatformPackage{**url, **signature};
    }
    return m;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) { return read_manifest(text).context(kInvalid); }

Result<std::optional<UpdateInfo>> offered_update(const Manifest& manifest, std::string_view current_version,
                                                 std::string_view target) {
    auto current = parse_semver(current_version);
    if (!current) return Error("this program's version is not a semantic version: " + std::string(current_version));
    // A manifest version equal to or older than the running one offers nothing, even when it has
    // no package for the target; for example, manifest 1.2.0 against running 1.2.0 gives nullopt.
    if (compare_semver(manifest.semver, *current) <= 0) return std::optional<UpdateInfo>();
    auto package = manifest.platforms.find(std::string(target));
    // A newer version without a package for this target is an error rather than "no update", so
    // the gap is reported.
    if (package == manifest.platforms.end())
        return Error("the update manifest offers version " + manifest.version + " but no package for " +
                     std::string(target));
    UpdateInfo info;
    info.version = manifest.version;
    info.notes = manifest.notes;
    info.url = package->second.url;
    info.signature = package->second.signature;
    return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace vantrel::app
