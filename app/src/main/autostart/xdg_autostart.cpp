// Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/vantrel.desktop.
#include "autostart/autostart_forms.h"

#include "util/path.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

// The file's name inside config_dir/autostart.
constexpr std::string_view kEntryName = "vantrel.desktop";

// The keys of the [Desktop Entry] group (the first of a key wins, as in
// readers that ignore repeats).
struct EntryKeys {
    // Each field holds a trimmed value text that is still escaped; Exec is decoded later by
    // desktop_exec_arguments.
    std::optional<std::string> exec;
    std::optional<std::string> hidden;
    std::optional<std::string> gnome_enabled;
};

// The front trims space and tab; the back also trims '\r', so lines ending in CRLF read like lines
// ending in LF.
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Keys count only while inside [Desktop Entry]; any later header ends the group. For "[Desktop
// Entry]\nExec=a\n[Desktop Action x]\nExec=b" exec is "a".
EntryKeys read_keys(std::string_view text) {
    EntryKeys keys;
    bool in_main_group = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = trim_spaces(text.substr(0, nl));
        // A last line without a newline is still read: npos consumes the rest of the text.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        size_t eq = line.find('=');
        // Lines without '=', and keys outside the main group, are skipped rather than treated as
        // errors.
        if (!in_main_group || eq == std::string_view::npos) continue;
        std::string_view key = trim_spaces(line.substr(0, eq));
        std::string value(trim_spaces(line.substr(eq + 1)));
        std::optional<std::string>* slot = key == "Exec"                        ? &keys.exec
                                           : key == "Hidden"                    ? &keys.hidden
                                           : key == "X-GNOME-Autostart-enabled" ? &keys.gnome_enabled
                                                                                : nullptr;
        // Only an empty slot is filled, so a repeated key keeps its first value.
        if (slot && !*slot) *slot = std::move(value);
    }
    return keys;
}

class XdgAutostart : public Autostart {
public:
    // The entry path is fixed at construction: config_dir/autostart/vantrel.desktop.
    explicit XdgAutostart(const AutostartPlace& place)
        : path_(path_join(path_join(place.config_dir, "autostart"), kEntryName)), program_(place.program) {}

    Result<void> enable() override {
        // The entry would be right with "%%", but GLib's reader (GNOME's, at
        // login) looks for the program before undoing it, finds none and
        // never starts the entry.
        if (program_.find('%') != std::string::npos)
            return Error("the program's path holds a \"%\", with which the desktop would not start it: " +
                         path_display(program_))
                .context("cannot switch start at login on");
        // Gives none for an empty path, invalid UTF-8 or control characters other than tab, line
        // feed and carriage return.
        auto exec = desktop_exec_value(program_);
        if (!exec)
            return Error("the program's path cannot be written into a desktop entry: " + path_display(program_))
                .context("cannot switch start at login on");
        // No Hidden key is written and X-GNOME-Autostart-enabled is true, so is_enabled's two
        // switch-off tests both pass for this text.
        std::string entry =
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=vantrel\n"
            "Comment=vantrel desktop switcher: one switch per app, in the menu bar or tray.\n"
            "Exec=" + *exec + "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
        return write_entry(path_, entry);
    }

    Result<void> disable() override { return remove_entry(path_); }

    Result<bool> is_enabled() override {
        VT_TRY_ASSIGN(auto text, read_entry(path_));
        if (!text) return false;
        EntryKeys keys = read_keys(*text);
        // Matched exactly: "Hidden=True" does not switch the entry off, and an entry without Exec
        // reads as not enabled.
        if (keys.hidden == "true" || keys.gnome_enabled == "false" || !keys.exec) return false;
        auto args = desktop_exec_arguments(*keys.exec);
        // Exactly one argument, equal byte for byte to program_; an entry for another path or with
        // extra arguments reads as not enabled.
        return args && args->size() == 1 && args->front() == program_;
    }

private:
    std::string path_;
    std::string program_;
};

}  // namespace

// Applies two layers that desktop_exec_arguments undoes in reverse. For /x$y the quoting gives
// "/x\$y", then string escaping doubles the backslash to "/x\\$y".
std::optional<std::string> desktop_exec_value(std::string_view program) {
    if (program.empty() || !entry_can_hold(program)) return std::nullopt;
    // Inside double quotes '"', '`', '$' and '\' take a backslash.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        // Each '%' becomes "%%"; enable refuses any '%' before calling here.
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // Then the escapes of a string value, which readers undo first.
    std::string value;
    // Only backslash, line feed, tab and carriage return change here; the quote characters pass
    // through unchanged.
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// Three passes: string escapes, then splitting and quoting, then "%%". Tracing "/x\\$y": the first
// pass gives "/x\$y", and the second, inside the quotes, gives /x$y.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // An unknown escape keeps its backslash for the quoting pass, and a trailing lone
        // backslash is copied as is.
        if (c == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            switch (next) {
                case 's': text += ' '; break;
                case 'n': text += '\n'; break;
                case 't': text += '\t'; break;
                case 'r': text += '\r'; break;
                case '\\': text += '\\'; break;
                default: text += '\\'; text += next;
            }
        } else {
            text += c;
        }
    }
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Unquoted space, tab or line feed ends an argument; in_arg lets an empty "" count as one
        // argument.
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_arg) args.push_back(std::move(current));
            current.clear();
            in_arg = false;
        } else if (c == '"') {
            in_arg = true;
            for (++i;; ++i) {
                // A quote that never closes makes the whole value unreadable, so is_enabled
                // reports not enabled.
                if (i >= text.size()) return std::nullopt;  // no closing quote
                char q = text[i];
                if (q == '"') break;
                if (q == '\\' && i + 1 < text.size()) {
                    char next = text[i + 1];
                    // Inside quotes only these four characters lose their backslash; any other
                    // backslash stays literally.
                    if (next == '"' || next == '`' || next == '$' || next == '\\') {
                        q = next;
                        ++i;
                    }
                }
                current += q;
            }
        } else {
            in_arg = true;
            current += c;
        }
    }
    if (in_arg) args.push_back(std::move(current));
    // Each "%%" becomes "%", scanning left to right; a single '%' stays, and "%%%" gives "%%".
    for (std::string& arg : args) {
        std::string plain;
        for (size_t i = 0; i < arg.size(); ++i) {
            plain += arg[i];
            if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
        }
        arg = std::move(plain);
    }
    return args;
}

std::unique_ptr<Autostart> make_xdg_autostart(const AutostartPlace& place) {
    return std::make_unique<XdgAutostart>(place);
}

}  // namespace vantrel::app
