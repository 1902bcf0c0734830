/*
 * Parses strict semantic versions and orders them by precedence. parse_semver validates and drops
 * build metadata after the first '+', then splits pre-release identifiers after the first '-', and
 * requires exactly three numeric core parts. compare_semver compares those numbers, then the
 * pre-release lists through compare_identifier.
 */
#include "update/semver.h"

namespace vantrel::app {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A numeric part: digits, no leading zero, within 64 bits.
std::optional<uint64_t> parse_number(std::string_view s) {
    // Example: "0" passes but "01" fails; the check before each step refuses any value above
    // UINT64_MAX rather than letting it wrap.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    for (char c : s) {
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// Always yields at least one part: "" gives {""}, and "1..2" gives {"1", "", "2"}, whose empty
// part the callers reject.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    for (;;) {
        size_t dot = s.find('.', pos);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(pos));
            return parts;
        }
        parts.push_back(s.substr(pos, dot - pos));
        pos = dot + 1;
    }
}

int compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a), b_num = is_digits(b);
    if (a_num && b_num) {
        // No leading zeros, so the longer number is the larger.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers come first
    // Other identifiers compare by byte value, so uppercase sorts before lowercase: "Beta" ranks
    // below "alpha".
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_number(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    std::string_view core = text;
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split_dots(core.substr(plus + 1)))
            if (!is_identifier(id)) return std::nullopt;
        core = core.substr(0, plus);
    }
    SemVer v;
    // Splitting at the first '-' keeps later hyphens inside identifiers: "1.2.3-rc-1.2" gives the
    // pre-release {"rc-1", "2"}.
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split_dots(core.substr(dash + 1))) {
            if (!is_identifier(id)) return std::nullopt;
            // Numeric pre-release identifiers may not have leading zeros, which compare_identifier
            // relies on when it compares by length.
            if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    std::vector<std::string_view> numbers = split_dots(core);
    if (numbers.size() != 3) return std::nullopt;
    auto major = parse_number(numbers[0]);
    auto minor = parse_number(numbers[1]);
    auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = compare_number(a.major, b.major)) return c;
    if (int c = compare_number(a.minor, b.minor)) return c;
    if (int c = compare_number(a.patch, b.patch)) return c;
    // A pre-release ranks below its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
    // When the shared prefix is equal, the longer list ranks higher: 1.0.0-alpha ranks below
    // 1.0.0-alpha.1.
    return compare_number(a.pre.size(), b.pre.size());
}

}  // namespace vantrel::app
