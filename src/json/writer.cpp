/*
 * Turns a Value tree into JSON text, compact or pretty with two spaces of indentation per level,
 * by recursion between write_value and write_object. Strings go through append_quoted. There, runs
 * of plain bytes and well-formed UTF-8 are copied whole, and only quotation marks, backslashes and
 * control bytes are escaped. Text that is not valid UTF-8 is first passed through lossy_utf8.
 * Integers print in decimal by kind, and doubles print through format_double.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "json/json.h"
#include "json/scan.h"
#include "util/text.h"

namespace vantrel::json {

std::string format_double(double d) {
    // NaN and the infinities have no JSON form and are written as null.
    if (!std::isfinite(d)) return "null";
    std::string out;
    if (std::signbit(d)) {
        out += '-';
        d = -d;
    }
    // A negative zero prints as -0.0, kept apart from 0.0.
    if (d == 0) return out + "0.0";

    // The shortest digits that read back to d, in scientific form d.ddde±x.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp10 = 0;
    // from_chars accepts no leading '+', so it is skipped; a '-' stays for from_chars to read.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);

    const int n = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= d < 10^kk
    const int k = kk - n;      // d = digits * 10^k
    // Example: 100 is 1e+02, so digits "1", kk 3 and k 2 give 100.0; the trailing .0 keeps an
    // integral double written with a decimal point.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            append_hex_byte(out, c);
    }
}

// Appends `s` escaped, in one pass: runs of plain characters (well-formed
// UTF-8 sequences included) at once.  False, with `out` as it was, when `s`
// is not valid UTF-8.
bool append_escaped(std::string& out, std::string_view s) {
    if (s.empty()) return true;
    const size_t before = out.size();
    const char* const end = s.data() + s.size();
    const char* run = s.data();  // the bytes not yet copied start here
    // `p` scans ahead while `run` stays at the first uncopied byte, so bytes are copied only
    // before an escape and at the end.
    for (const char* p = run;;) {
        p = plain_run_end<true>(p, end);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p);
        // A byte above 0x7F starts a UTF-8 sequence; a well-formed sequence stays in the run and
        // is copied later along with it.
        if (c >= 0x80) {
            const size_t length =
                utf8_sequence(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
            if (length == 0) {
                // Truncating back removes everything this call appended, so the caller can retry
                // with converted text.
                out.resize(before);
                return false;
            }
            p += length;
            continue;
        }
        out.append(run, static_cast<size_t>(p - run));
        append_escape(out, c);
        // The run restarts just after the escaped byte, so that byte is never copied raw.
        run = ++p;
    }
    out.append(run, static_cast<size_t>(end - run));
    return true;
}

void append_number(std::string& out, const Value& v) {
    switch (v.number_kind()) {
        case Value::NumberKind::U64: out += std::to_string(v.as_u64()); break;
        case Value::NumberKind::I64: out += std::to_string(v.as_i64()); break;
        case Value::NumberKind::Double: out += format_double(v.as_double()); break;
    }
}

void newline(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
}

void write_object(std::string& out, const Object& o, bool pretty, int level);

void write_value(std::string& out, const Value& v, bool pretty, int level) {
    switch (v.type()) {
        case Value::Type::Null: out += "null"; return;
        case Value::Type::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Value::Type::Number: append_number(out, v); return;
        case Value::Type::String: append_quoted(out, v.as_string()); return;
        case Value::Type::Array: {
            const Array& a = v.as_array();
            out += '[';
            for (size_t i = 0; i < a.size(); ++i) {
                if (i) out += ',';
                if (pretty) newline(out, level + 1);
                write_value(out, a[i], pretty, level + 1);
            }
            // An empty array stays [] even when pretty, because no newline is written without an
            // element.
            if (pretty && !a.empty()) newline(out, level);
            out += ']';
            return;
        }
        case Value::Type::Object: write_object(out, v.as_object(), pretty, level); return;
    }
}

void write_object(std::string& out, const Object& o, bool pretty, int level) {
    out += '{';
    bool first = true;
    // Members are written in stored order, and every member of a repeated name is written.
    for (const auto& [key, value] : o) {
        if (!first) out += ',';
        first = false;
        if (pretty) newline(out, level + 1);
        append_quoted(out, key);
        out += pretty ? ": " : ":";
        write_value(out, value, pretty, level + 1);
    }
    if (pretty && !o.empty()) newline(out, level);
    out += '}';
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    // A failed first attempt leaves nothing behind, so the retry starts right after the opening
    // quote.
    if (!append_escaped(out, s)) (void)append_escaped(out, lossy_utf8(s));  // valid UTF-8 by then
    out += '"';
}

std::string quoted(std::string_view s) {
    std::string out;
    append_quoted(out, s);
    return out;
}

std::string to_pretty(const Value& value) {
    std::string out;
    write_value(out, value, true, 0);
    return out;
}

// The first line is not indented: `level` sets only the indentation of nested lines and of the
// closing bracket.
void append_pretty(std::string& out, const Value& value, int level) { write_value(out, value, true, level); }

void append_pretty(std::string& out, const Object& object, int level) { write_object(out, object, true, level); }

std::string to_compact(const Value& value) {
    std::string out;
    write_value(out, value, false, 0);
    return out;
}

}  // namespace vantrel::json
