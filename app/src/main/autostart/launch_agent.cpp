// macOS: a launch agent, ~/Library/LaunchAgents/vantrel.app.plist, that
// starts the program at login (RunAtLoad) with no arguments.
#include "autostart/autostart_forms.h"

#include "util/path.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

// Serves both as the plist's Label value and as the file's base name, so enable, disable and
// is_enabled all address the same vantrel.app.plist.
constexpr const char* kLabel = "vantrel.app";

// Drops leading space, tab, line feed and carriage return only; an empty view stays empty.
std::string_view skip_space(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    return s;
}

// What follows `<key>{key}</key>` (white space skipped), or none.
std::optional<std::string_view> after_key(std::string_view plist, std::string_view key) {
    // A plain text search: only the first occurrence of the tag counts, and the plist's nesting is
    // not parsed. For "<key>RunAtLoad</key>\n  <true/>" the result starts at "<true/>".
    std::string tag = "<key>" + std::string(key) + "</key>";
    size_t at = plist.find(tag);
    if (at == std::string_view::npos) return std::nullopt;
    return skip_space(plist.substr(at + tag.size()));
}

// The entities xml_text writes, and numeric references.  A raw carriage
// return reads as a line feed, as in every XML reader (launchd's too).
std::optional<std::string> xml_unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone "\r" and the pair "\r\n" each become one "\n"; the index skip uses up the line
        // feed of the pair.
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        size_t semi = text.find(';', i);
        // An '&' with no ';' after it, or an unknown entity name, makes the whole text unreadable,
        // and program_arguments then reports no arguments.
        if (semi == std::string_view::npos) return std::nullopt;
        std::string_view name = text.substr(i + 1, semi - i - 1);
        i = semi;
        if (name == "amp") out += '&';
        else if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            // "#x" reads hex digits, anything else after '#' reads decimal: "&#13;" gives 13, a
            // carriage return, and "&#x41;" gives 0x41, 'A'.
            bool hex = name[1] == 'x';
            char32_t cp = 0;
            std::string_view digits = name.substr(hex ? 2 : 1);
            // Eight digits at most keeps cp within 32 bits before the range check: at most
            // 0xFFFFFFFF in hex or 99,999,999 in decimal.
            if (digits.empty() || digits.size() > 8) return std::nullopt;
            for (char d : digits) {
                int v = hex ? hex_digit_value(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
                if (v < 0) return std::nullopt;
                cp = cp * (hex ? 16u : 10u) + static_cast<char32_t>(v);
            }
            // Values past 0x10FFFF are refused; anything at or below it goes to append_utf8.
            if (cp > 0x10FFFF) return std::nullopt;
            append_utf8(out, cp);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The strings of the ProgramArguments array, or none when there is none.
std::optional<std::vector<std::string>> program_arguments(std::string_view plist) {
    auto rest = after_key(plist, "ProgramArguments");
    // The array must follow the key after white space only. The offsets 7, 8 and 9 are the lengths
    // of "<array>", "<string>" and "</string>".
    if (!rest || !starts_with(*rest, "<array>")) return std::nullopt;
    std::string_view items = rest->substr(7);
    size_t end = items.find("</array>");
    if (end == std::string_view::npos) return std::nullopt;
    items = items.substr(0, end);
    std::vector<std::string> args;
    // Every item must be a <string> element with only white space between items; any other element
    // refuses the whole array. An empty array gives an empty vector, which is_enabled rejects by
    // its size.
    for (items = skip_space(items); !items.empty(); items = skip_space(items)) {
        if (!starts_with(items, "<string>")) return std::nullopt;
        size_t close = items.find("</string>");
        if (close == std::string_view::npos) return std::nullopt;
        auto arg = xml_unescape(items.substr(8, close - 8));
        if (!arg) return std::nullopt;
        args.push_back(std::move(*arg));
        items.remove_prefix(close + 9);
    }
    return args;
}

// The plist path is fixed at construction: home/Library/LaunchAgents/vantrel.app.plist.
class LaunchAgent : public Autostart {
public:
    explicit LaunchAgent(const AutostartPlace& place)
        : path_(path_join(path_join(path_join(place.home, "Library"), "LaunchAgents"),
                          std::string(kLabel) + ".plist")),
          program_(place.program) {}

    Result<void> enable() override {
        auto program = xml_text(program_);
        // xml_text refuses invalid UTF-8 and control characters other than tab, line feed and
        // carriage return; an empty path is refused as well.
        if (!program || program_.empty())
            return Error("the program's path cannot be written into a launch agent: " + path_display(program_))
                .context("cannot switch start at login on");
        // The program is the only ProgramArguments item, which is the exact shape is_enabled
        // accepts as this program's entry.
        std::string plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>" + std::string(kLabel) + "</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>" + *program + "</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "</dict>\n"
            "</plist>\n";
        // The file is written whole, so an existing agent that starts another path is replaced.
        return write_entry(path_, plist);
    }

    Result<void> disable() override { return remove_entry(path_); }

    Result<bool> is_enabled() override {
        VT_TRY_ASSIGN(auto text, read_entry(path_));
        // A missing file reads as not enabled rather than as an error; other read failures are
        // passed on.
        if (!text) return false;
        auto run_at_load = after_key(*text, "RunAtLoad");
        if (!run_at_load || !starts_with(*run_at_load, "<true/>")) return false;
        // A Disabled key set to <true/> switches the agent off even when RunAtLoad is true.
        if (auto disabled = after_key(*text, "Disabled"); disabled && starts_with(*disabled, "<true/>")) return false;
        auto args = program_arguments(*text);
        // A byte-exact comparison after unescaping, so an agent left behind by a copy at another
        // path reads as not enabled.
        return args && args->size() == 1 && args->front() == program_;
    }

private:
    std::string path_;
    std::string program_;
};

}  // namespace

std::optional<std::string> xml_text(std::string_view text) {
    if (!entry_can_hold(text)) return std::nullopt;
    return xml_escape(text);
}

std::unique_ptr<Autostart> make_launch_agent(const AutostartPlace& place) {
    return std::make_unique<LaunchAgent>(place);
}

}  // namespace vantrel::app
