/*
 * Builds a configuration profile whose forced managed preferences point Claude Desktop at the
 * gateway, writes it into the store directory inside one journal unit, then hands it to the system
 * for the user to approve. setup_claude_desktop drives the path: profile_entries supplies the
 * preferences, new_uuid two fresh identifiers and profile_text the plist text; open_profile runs
 * only after the unit has finished. Each switch draws new UUIDs, so the written text differs
 * between runs even with the same executable and gateway.
 */
#include "clients/claude_desktop/claude_desktop.h"

#include "edit/atomic_file.h"
#include "edit/journal.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "platform/system.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The action line returned after a successful write, because the profile takes effect only after
// the user approves it and restarts the app.
constexpr const char* kApproveProfile =
    "Claude Desktop: zatwierdź profil w Ustawieniach systemowych → Ogólne → Zarządzanie urządzeniem, potem "
    "zamknij Claude (Cmd-Q) i otwórz ponownie; na ekranie logowania wybierz bramkę";

// This note is recorded as a manual journal change, so the steps to take the profile out again are
// kept with the switch. It names kProfileIdentifier, the identifier of the profile's outer
// payload.
std::string removal_note() {
    return std::string("Usuń profil „vantrel: Claude Desktop” w Ustawieniach systemowych → Ogólne → Zarządzanie "
                       "urządzeniem (albo: sudo profiles remove -identifier ") +
           kProfileIdentifier + "), potem uruchom ponownie Claude Desktop";
}

// Strings are escaped and booleans become empty true or false elements. Numbers are written inside
// an integer element as compact JSON. Any other value, such as the helper's argument array,
// becomes a string that holds its compact JSON text.
std::string entry_value_line(const json::Value& value) {
    switch (value.type()) {
        case json::Value::Type::String:
            return "<string>" + xml_escape(value.as_string()) + "</string>";
        case json::Value::Type::Bool:
            return value.as_bool() ? "<true/>" : "<false/>";
        case json::Value::Type::Number:
            return "<integer>" + json::to_compact(value) + "</integer>";
        default:
            return "<string>" + xml_escape(json::to_compact(value)) + "</string>";
    }
}

// Hands the profile to the system, which offers it for approval.  Whether
// that worked is up to the user to see; nothing here can fail the step.
// macOS's `open` returns once System Settings has the file; `xdg-open` may
// wait until the program it started ends, which must not hold the switch
// (and the journal with it), so on Linux it is not waited for.
void open_profile(const std::string& path) {
    Command cmd = opener_command(path);
    // Output is inherited, so the opener's own messages reach the user's terminal.
    cmd.out = Output::Inherit;
    cmd.err = Output::Inherit;
    if (host_kind() == HostKind::MacOS) (void)run_process(cmd);
    else (void)spawn_detached(cmd);
}

}  // namespace

// Only the two bundle locations are checked for existence; the bundle's contents are not examined.
bool claude_desktop_installed(const Paths& paths) {
    return path_exists("/Applications/Claude.app") ||
           path_exists(path_join(path_join(paths.home, "Applications"), "Claude.app"));
}

// Sixteen random bytes get the version-4 and variant bits. Byte 6 keeps its low nibble under 4, so
// 0xA7 becomes 0x47. Byte 8 keeps its low six bits under binary 10, so 0xFF becomes 0xBF. A
// failing random source fails the call.
Result<std::string> new_uuid() {
    unsigned char bytes[16];
    VT_TRY(random_bytes(bytes, sizeof bytes));
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 split the 32 hex digits into groups of 8, 4, 4, 4 and
        // 12.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        append_hex_byte(out, bytes[i], true);
    }
    return out;
}

std::string profile_path(const Paths& paths) { return path_join(paths.store_dir, kProfileFileName); }

// Both helper keys name this executable by its display path, and the argument list is token --for
// claude-desktop. The entries appear in the profile in this order.
std::vector<ProfileEntry> profile_entries(const std::string& exe, const GatewayConfig& gateway) {
    std::string exe_text = path_display(exe);
    return {
        {"inferenceProvider", "gateway"},
        {"inferenceGatewayBaseUrl", gateway.claude_url},
        {"inferenceGatewayAuthScheme", "bearer"},
        {"inferenceCredentialKind", "helper-script"},
        {"inferenceCredentialHelper", exe_text},
        {"inferenceCredentialHelperWindows", exe_text},
        {"inferenceCredentialHelperArgs", json::Array{"token", "--for", "claude-desktop"}},
        {"modelDiscoveryEnabled", true},
    };
}

std::string profile_text(const std::vector<ProfileEntry>& entries, std::string_view payload_uuid,
                         std::string_view profile_uuid) {
    std::string out;
    // Each call appends one line indented by the given number of tabs. The depths below follow the
    // plist nesting, so each opening tag and its closing tag must keep matching depths.
    auto line = [&out](int tabs, std::string_view text) {
        out.append(static_cast<size_t>(tabs), '\t');
        out += text;
        out += '\n';
    };
    const std::string id = kProfileIdentifier;
    line(0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line(0, "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">");
    line(0, "<plist version=\"1.0\">");
    line(0, "<dict>");
    line(1, "<key>PayloadContent</key>");
    line(1, "<array>");
    line(2, "<dict>");
    line(3, "<key>PayloadType</key>");
    line(3, "<string>com.apple.ManagedClient.preferences</string>");
    line(3, "<key>PayloadIdentifier</key>");
    line(3, "<string>" + id + ".preferences</string>");
    line(3, "<key>PayloadUUID</key>");
    line(3, "<string>" + std::string(payload_uuid) + "</string>");
    line(3, "<key>PayloadVersion</key>");
    line(3, "<integer>1</integer>");
    line(3, "<key>PayloadEnabled</key>");
    line(3, "<true/>");
    line(3, "<key>PayloadContent</key>");
    line(3, "<dict>");
    // The preferences go under the app's domain, inside the Forced array's single dictionary.
    line(4, std::string("<key>") + kClaudeDesktopDomain + "</key>");
    line(4, "<dict>");
    line(5, "<key>Forced</key>");
    line(5, "<array>");
    line(6, "<dict>");
    line(7, "<key>mcx_preference_settings</key>");
    line(7, "<dict>");
    for (const auto& entry : entries) {
        line(8, "<key>" + xml_escape(entry.key) + "</key>");
        line(8, entry_value_line(entry.value));
    }
    line(7, "</dict>");
    line(6, "</dict>");
    line(5, "</array>");
    line(4, "</dict>");
    line(3, "</dict>");
    line(2, "</dict>");
    line(1, "</array>");
    line(1, "<key>PayloadDisplayName</key>");
    line(1, "<string>vantrel: Claude Desktop</string>");
    line(1, "<key>PayloadDescription</key>");
    line(1, "<string>Claude Desktop łączy się z bramką vantrel. Usunięcie profilu przywraca zwykłe "
            "logowanie.</string>");
    line(1, "<key>PayloadIdentifier</key>");
    line(1, "<string>" + id + "</string>");
    line(1, "<key>PayloadOrganization</key>");
    line(1, "<string>vantrel</string>");
    line(1, "<key>PayloadType</key>");
    line(1, "<string>Configuration</string>");
    // User scope, with removal allowed, lets the user delete the profile again, as removal_note
    // describes.
    line(1, "<key>PayloadScope</key>");
    line(1, "<string>User</string>");
    line(1, "<key>PayloadRemovalDisallowed</key>");
    line(1, "<false/>");
    line(1, "<key>PayloadUUID</key>");
    line(1, "<string>" + std::string(profile_uuid) + "</string>");
    line(1, "<key>PayloadVersion</key>");
    line(1, "<integer>1</integer>");
    line(0, "</dict>");
    line(0, "</plist>");
    return out;
}

// Inside the unit, the order matters. The file change is saved to the journal on disk before the
// write, so the journal knows about the file even if the write is interrupted. The removal note is
// added only once the write has succeeded.
Result<Report> setup_claude_desktop(SetupCtx& ctx) {
    if (!claude_desktop_installed(ctx.paths))
        return Report{{ReportKind::Skipped, "Claude Desktop: nie znaleziono"}};

    auto entries = profile_entries(ctx.exe, ctx.gateway);
    std::string path = profile_path(ctx.paths);
    VT_TRY_ASSIGN(std::string payload_uuid, new_uuid());
    VT_TRY_ASSIGN(std::string profile_uuid, new_uuid());
    const std::string text = profile_text(entries, payload_uuid, profile_uuid);
    auto write = [&]() -> Result<bool> {
        VT_TRY(write_atomic(path, text));
        return true;
    };
    auto edit = [&]() -> Result<void> {
        VT_TRY(remove_stale_temporary(path));
        record_change(ctx.journal.log(), kClientClaudeDesktop, target::File{path}, std::nullopt, std::nullopt);
        VT_TRY(ctx.journal.save_ahead());
        // The profile is ours alone: whatever is there is replaced.
        const FileStamp before = file_stamp(path);
        VT_TRY(ctx.journal.write_client(path, before, write));
        // The removal note only once the profile can reach the system, and
        // saved (at the end of the unit) before it does: the opener runs
        // outside the unit.
        record_change(ctx.journal.log(), kClientClaudeDesktop, target::Manual{removal_note()}, std::nullopt,
                      std::nullopt);
        return {};
    };
    VT_TRY(ctx.journal.unit(edit));
    // With overridden paths, the profile is written and recorded but never handed to the system.
    // The opener runs only after the unit has returned.
    if (!ctx.paths.overridden) open_profile(path);

    // Success gives two lines: the saved path, and the approval step the user still has to take.
    return Report{{ReportKind::Done, "Claude Desktop: profil zapisany (" + path_display(path) + ")"},
                  {ReportKind::Action, kApproveProfile}};
}

}  // namespace vantrel
