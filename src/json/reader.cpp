/*
 * The record reader: a cursor over JSON text that reads values, containers and single members step
 * by step, keeps the first failure with its position, and builds the error texts record readers
 * report. read_any, read_array and read_object build values on the reader's pending stacks; drop_*
 * walk the same syntax without keeping values, and skip_* check syntax only. Once a failure is
 * recorded, read_value, next_key and the other outward steps return false at once, and error()
 * turns the failure's byte offset into a line and column. parse, parse_detailed and parse_members
 * read one value and then call finish to refuse trailing text.
 */
#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "json/scan.h"
#include "util/text.h"

namespace vantrel::json {

namespace {

// The reader's messages.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
// Raised by enter once the depth budget is spent.
constexpr const char* kRecursionLimit = "recursion limit exceeded";

// ASCII digits only; unlike std::isdigit it ignores the locale and takes a plain char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct CharRange {
    char32_t first, last;
};
// shown_escaped's binary search needs these ranges sorted by `first` and not overlapping.
constexpr CharRange kEscapedChars[] = {
#include "json/escaped_chars.inc"
};

// Finds the last range starting at or below cp and checks cp against its end. With ranges
// 0x100..0x1FF and 0x300..0x3FF, cp 0x250 lands after the first range but beyond its end: false;
// 0x310 falls inside the second: true. A cp below every range gets begin() back and is false.
bool shown_escaped(char32_t cp) {
    auto it = std::upper_bound(std::begin(kEscapedChars), std::end(kEscapedChars), cp,
                               [](char32_t c, const CharRange& r) { return c < r.first; });
    return it != std::begin(kEscapedChars) && cp <= std::prev(it)->last;
}

void append_braced_hex(std::string& out, char32_t cp) {
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
    out += "\\u{";
    out.append(buf, res.ptr);
    out += '}';
}

}  // namespace

// ---- error texts ----

std::string ReadError::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

// invalid_length(2, "3 elements") gives "invalid length 2, expected 3 elements".
std::string invalid_length(size_t found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

// The wording follows the count: none gives "there are no variants", one "expected `a`", two
// "expected `a` or `b`", three or more "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> variants) {
    std::string out = "unknown variant `" + std::string(found) + "`, ";
    if (variants.size() == 0) return out + "there are no variants";
    out += "expected ";
    if (variants.size() == 1) return out + "`" + std::string(*variants.begin()) + "`";
    if (variants.size() == 2) {
        return out + "`" + std::string(variants.begin()[0]) + "` or `" + std::string(variants.begin()[1]) + "`";
    }
    out += "one of ";
    bool first = true;
    for (std::string_view v : variants) {
        if (!first) out += ", ";
        first = false;
        out += "`";
        out += v;
        out += "`";
    }
    return out;
}

std::string debug_quoted(std::string_view s) {
    std::string text = is_valid_utf8(s) ? std::string(s) : lossy_utf8(s);
    std::string out = "\"";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        // decode_utf8 moves pos past the code point; start..pos keeps its original bytes for the
        // plain copy below.
        char32_t cp = *decode_utf8(text, pos);
        switch (cp) {
            case 0: out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            default: break;
        }
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && shown_escaped(cp))) {
            append_braced_hex(out, cp);
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out + "\"";
}

// The found-value wording of invalid_type: -3 reads integer `-3`, 0.5 reads floating point `0.5`
// through format_double, and a list or object is only sequence or map, whatever it holds.
std::string describe(const Value& found) {
    switch (found.type()) {
        case Value::Type::Null: return "null";
        case Value::Type::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Type::Number:
            switch (found.number_kind()) {
                case Value::NumberKind::U64: return "integer `" + std::to_string(found.as_u64()) + "`";
                case Value::NumberKind::I64: return "integer `" + std::to_string(found.as_i64()) + "`";
                case Value::NumberKind::Double: return "floating point `" + format_double(found.as_double()) + "`";
            }
            break;
        case Value::Type::String: return "string " + debug_quoted(found.as_string());
        case Value::Type::Array: return "sequence";
        case Value::Type::Object: return "map";
    }
    return "map";
}

// invalid_type(Value(true), "a string") gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const Value& found, std::string_view expected) {
    return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

// ---- Reader: failures and position ----

Reader::Reader(std::string_view text) : text_(text) {}

ReadError Reader::error() const {
    ReadError e;
    if (!failure_) return e;
    e.message = failure_->message;
    size_t at = std::min(failure_->placed ? failure_->at : index_, text_.size());
    size_t line_start = text_.substr(0, at).rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    e.line = 1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + line_start, '\n'));
    e.column = at - line_start;
    return e;
}

// Records only the first failure, at the current byte, and returns false so callers can return it
// directly.
bool Reader::fail_here(std::string message) {
    if (!failure_) failure_ = Failure{std::move(message), true, index_};
    return false;
}

// Places the failure one byte past the current one, clamped to the end, so the column counts the
// offending byte: an unexpected byte at offset 3 reports offset 4.
bool Reader::fail_next(std::string message) {
    if (!failure_) failure_ = Failure{std::move(message), true, std::min(text_.size(), index_ + 1)};
    return false;
}

// A failure with no place yet; place_failure gives it one once the reader has moved on, as close
// does after scanning for the container's end.
bool Reader::fail(std::string message) {
    if (!failure_) failure_ = Failure{std::move(message), false, 0};
    return false;
}

void Reader::place_failure() {
    if (failure_ && !failure_->placed) {
        failure_->placed = true;
        failure_->at = index_;
    }
}

// Leaves index_ on the first byte that is not space, tab, line feed or carriage return and returns
// it as 0..255 without consuming it, or returns -1 with index_ at the end. In each 16-byte block
// the mask marks the non-white lanes; a first_marked result below 16 is the first of them, and 16
// sends the loop to the next block. Fewer than 16 remaining bytes go one at a time.
int Reader::skip_white_run() {
    const char* const data = text_.data();
    const size_t n = text_.size();
    size_t i = index_;
    // A line feed and the next line's indentation: sixteen bytes at a time.
    for (; n - i >= 16; i += 16) {
        const Bytes16 v = load16(data + i);
        if (int at = first_marked(~((v == ' ') | (v == '\n') | (v == '\t') | (v == '\r'))); at < 16) {
            index_ = i + static_cast<size_t>(at);
            return static_cast<unsigned char>(data[index_]);
        }
    }
    for (; i < n; ++i) {
        char c = data[i];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            index_ = i;
            return static_cast<unsigned char>(c);
        }
    }
    index_ = n;
    return -1;
}

// Only white space may follow the top value: "1 2" fails with trailing characters at column 3, one
// past the 2.
bool Reader::finish() {
    if (failed()) return false;
    if (skip_white() >= 0) return fail_next(kTrailingCharacters);
    return true;
}

// ---- containers ----

bool Reader::enter() {
    // Each container spends one level of depth_left_ on entry and leave gives it back; the level
    // that reaches zero fails one past its bracket.
    if (--depth_left_ == 0) return fail_next(kRecursionLimit);
    return true;
}

// Starts a list, or a map when allowed, for a record reader that then steps with next_element or
// next_key; first_ tells those that no comma precedes the first entry. Any other value is read and
// reported as the wrong type against `expected`.
bool Reader::open(std::string_view expected, bool allow_map, Form& form) {
    int c = skip_white();
    if (c < 0) return fail_next(kEofValue);
    if (c == '[' || (allow_map && c == '{')) {
        if (!enter()) return false;
        ++index_;
        form = c == '[' ? Form::Seq : Form::Map;
        first_ = true;
        return true;
    }
    return peek_invalid_type(expected);
}

// Ends a container opened with open. With ok and no failure the closing bracket must come next.
// After a failure the stored one is set aside while the end is still scanned for, so index_ moves
// on, and then it is restored, dropping the scan's own error. An unplaced failure is placed where
// that scan stopped, and a false ok with nothing recorded gets a generic message, so error() is
// never empty after a false close.
bool Reader::close(Form form, bool ok) {
    leave();
    if (ok && !failed()) return form == Form::Map ? end_map() : end_seq();
    // The end is looked for even after a failure: an error that has no place
    // yet is placed where that look stopped.
    std::optional<Failure> pending = std::move(failure_);
    failure_.reset();
    if (form == Form::Map) {
        end_map();
    } else {
        end_seq();
    }
    failure_ = std::move(pending);
    if (!failure_) failure_ = Failure{"record reader failed without an error", false, 0};
    place_failure();
    return false;
}

// '}' is consumed; a comma here means members the record reader did not take and is reported as a
// trailing comma, any other byte as trailing characters, the end as EOF while parsing an object.
bool Reader::end_map() {
    int c = skip_white();
    if (c == '}') {
        ++index_;
        return true;
    }
    if (c == ',') return fail_next(kTrailingComma);
    if (c >= 0) return fail_next(kTrailingCharacters);
    return fail_next(kEofObject);
}

// A comma is consumed and the byte after it decides: "[1,]" is a trailing comma, while "[1,2]"
// closed after one element reports trailing characters one past the 2.
bool Reader::end_seq() {
    int c = skip_white();
    if (c == ']') {
        ++index_;
        return true;
    }
    if (c == ',') {
        ++index_;
        return fail_next(skip_white() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    if (c >= 0) return fail_next(kTrailingCharacters);
    return fail_next(kEofList);
}

// Sets `more` when another element follows, with index_ on its first byte; ']' ends the list
// without consuming it, for close. After the first element a comma is required: "[1 2]" fails with
// expected `,` or `]`, "[1,]" with trailing comma, "[1," with EOF while parsing a value.
bool Reader::next_element(bool& more) {
    if (failed()) return false;
    int c = skip_white();
    if (c == ']') {
        more = false;
        return true;
    }
    if (c < 0) return fail_next(kEofList);
    if (first_) {
        first_ = false;
    } else if (c == ',') {
        ++index_;
        c = skip_white();
        if (c == ']') return fail_next(kTrailingComma);
        if (c < 0) return fail_next(kEofValue);
    } else {
        return fail_next(kExpectedListCommaOrEnd);
    }
    more = true;
    return true;
}

// Reads the next member's name into `key`, or sets `done` at '}' without consuming it. Every
// member but the first needs a comma before it; after that comma, '}' is a trailing comma and any
// byte but a quote is key must be a string. The caller reads the colon next.
bool Reader::next_key(std::string& key, bool& done) {
    if (failed()) return false;
    int c = skip_white();
    if (c == '}') {
        done = true;
        return true;
    }
    if (c < 0) return fail_next(kEofObject);
    if (first_) {
        first_ = false;
    } else if (c == ',') {
        ++index_;
        c = skip_white();
    } else {
        return fail_next(kExpectedObjectCommaOrEnd);
    }
    if (c == '"') {
        ++index_;
        done = false;
        return parse_str(key);
    }
    if (c == '}') return fail_next(kTrailingComma);
    if (c < 0) return fail_next(kEofValue);
    return fail_next(kKeyMustBeString);
}

// Between a member's name and its value; at the end of the text the error is EOF while parsing an
// object.
bool Reader::colon() {
    int c = skip_white();
    if (c == ':') {
        ++index_;
        return true;
    }
    if (c >= 0) return fail_next(kExpectedColon);
    return fail_next(kEofObject);
}

// ---- values ----

bool Reader::read_value(Value& out) { return !failed() && read_any(out, false); }

// Like read_value, but a repeated member name keeps every occurrence instead of the first place
// with the last value.
bool Reader::read_value_keep_duplicates(Value& out) { return !failed() && read_any(out, true); }

// The key filter applies only when the value is an object, and only to that object's own members.
// Nested objects of kept members are read whole, since read_any passes no filter on. Any other top
// value is read as read_value reads it.
bool Reader::read_value_members(Value& out, const std::function<bool(std::string_view)>& keep) {
    if (failed()) return false;
    if (skip_white() != '{') return read_any(out, false);
    return read_object(out, false, &keep);
}

// Dispatches on the first byte: literals, numbers with '-' consumed first and a leading digit not,
// strings straight into out, containers through read_array and read_object. Any other byte is
// expected value, one past it.
bool Reader::read_any(Value& out, bool keep_duplicates) {
    int c = skip_white();
    if (c < 0) return fail_next(kEofValue);
    switch (c) {
        case 'n':
            ++index_;
            // "nul" at the end fails with EOF while parsing a value, "nuLl" with expected ident.
            if (!parse_ident("ull")) return false;
            out = Value();
            return true;
        case 't':
            ++index_;
            if (!parse_ident("rue")) return false;
            out = Value(true);
            return true;
        case 'f':
            ++index_;
            if (!parse_ident("alse")) return false;
            out = Value(false);
            return true;
        case '-':
            ++index_;
            return parse_number(false, out);
        case '"': {
            ++index_;
            std::string s;
            if (!parse_str(s)) return false;
            out.v_.emplace<std::string>(std::move(s));
            return true;
        }
        case '[': return read_array(out, keep_duplicates);
        case '{': return read_object(out, keep_duplicates);
        default:
            if (is_digit(static_cast<char>(c))) return parse_number(true, out);
            return fail_next(kExpectedValue);
    }
}

// After a list's element: `done` at the list's end, or `c` holds the first
// byte of the next element.
bool Reader::list_step(int& c, bool& done) {
    c = skip_white();
    done = c == ']';
    if (done) return true;
    if (c != ',') return fail_next(c < 0 ? kEofList : kExpectedListCommaOrEnd);
    ++index_;
    c = skip_white();
    if (c == ']') return fail_next(kTrailingComma);
    if (c < 0) return fail_next(kEofValue);
    return true;
}

// Before an object's member: `done` at the object's end (not read), or the
// opening quote of the member's name read.
bool Reader::member_step(bool first, bool& done) {
    int c = skip_white();
    done = c == '}';
    if (done) return true;
    if (c < 0) return fail_next(kEofObject);
    if (!first) {
        if (c != ',') return fail_next(kExpectedObjectCommaOrEnd);
        ++index_;
        c = skip_white();
    }
    // The message follows the byte where a name should start: '}' after a comma is a trailing
    // comma, the end EOF while parsing a value, anything else key must be a string; "{,}" gets the
    // last, since the first member has no comma to skip.
    if (c != '"') return fail_next(c == '}' ? kTrailingComma : c < 0 ? kEofValue : kKeyMustBeString);
    ++index_;
    return true;
}

// The elements and members being read wait on the reader's own stacks, so
// that each list and object is allocated once, at its final size.  A
// nested list or object is read aside first (reading it grows the stacks).
bool Reader::read_array(Value& out, bool keep_duplicates) {
    // mark is the pending stack's height on entry: everything above it belongs to this list, since
    // inner lists take and erase their own entries. Scalars go straight into a new stack slot. A
    // nested list or object goes into a local first, because reading it pushes onto the same
    // vector and could move that slot.
    if (!enter()) return false;
    ++index_;
    const size_t mark = pending_values_.size();
    int c = skip_white();
    if (c != ']') {
        for (;;) {
            if (c < 0) return fail_next(kEofList);
            if (c == '[' || c == '{') {
                Value item;
                if (!read_any(item, keep_duplicates)) return false;
                pending_values_.push_back(std::move(item));
            } else if (!read_scalar(c, pending_values_.emplace_back())) {
                return false;
            }
            bool done;
            if (!list_step(c, done)) return false;
            if (done) break;
        }
    }
    leave();
    ++index_;
    // The elements are moved out in one step, so the Array is allocated once at its final size,
    // and the stack is cut back to mark for the enclosing container.
    auto first = pending_values_.begin() + static_cast<std::ptrdiff_t>(mark);
    out.v_.emplace<Array>(std::make_move_iterator(first), std::make_move_iterator(pending_values_.end()));
    pending_values_.erase(first, pending_values_.end());
    return true;
}

// A value other than a list or object, which starts with `c` (the next byte,
// or -1), straight into a pending element or member; unlike read_value's
// `out`, the slot may keep part of a string whose reading failed.
bool Reader::read_scalar(int c, Value& slot) {
    // Only strings bypass read_any, parsed straight into the slot without a temporary; both
    // callers send '[' and '{' to read_any instead, so containers never arrive here.
    if (c != '"') return read_any(slot, false);
    ++index_;
    return parse_str(slot.v_.emplace<std::string>());
}

// Like read_array, with name and value pairs on pending_members_. With `keep`, each name is read
// and tested before its value. A member not kept is popped, and drop_any checks its value's syntax
// exactly as reading would.
bool Reader::read_object(Value& out, bool keep_duplicates, const std::function<bool(std::string_view)>* keep) {
    if (!enter()) return false;
    ++index_;
    const size_t mark = pending_members_.size();
    for (bool first = true;; first = false) {
        bool done;
        if (!member_step(first, done)) return false;
        if (done) break;
        const size_t slot = pending_members_.size();
        // The name is parsed into the new pair's own string, then the colon must follow.
        if (!parse_str(pending_members_.emplace_back().first) || !colon()) return false;
        if (keep && !(*keep)(pending_members_[slot].first)) {
            pending_members_.pop_back();
            if (!drop_any()) return false;
            continue;
        }
        const int c = skip_white();
        if (c == '[' || c == '{') {
            Value value;
            if (!read_any(value, keep_duplicates)) return false;
            // Stored through the index: the nested read pushed onto pending_members_ and may have
            // reallocated it, so a reference taken before it would be stale.
            pending_members_[slot].second = std::move(value);
        } else if (!read_scalar(c, pending_members_.back().second)) {
            return false;
        }
    }
    leave();
    ++index_;
    // take_read moves the pairs above mark into the object, merging repeated names unless
    // keep_duplicates, and the stack is cut back to mark.
    out.v_.emplace<Object>().take_read(pending_members_.data() + mark,
                                       pending_members_.data() + pending_members_.size(), keep_duplicates);
    pending_members_.erase(pending_members_.begin() + static_cast<std::ptrdiff_t>(mark), pending_members_.end());
    return true;
}

// The syntax checks of read_any without keeping anything: numbers and strings are parsed into the
// reused scratch members dropped_number_ and dropped_text_.
bool Reader::drop_any() {
    int c = skip_white();
    if (c < 0) return fail_next(kEofValue);
    switch (c) {
        case 'n': ++index_; return parse_ident("ull");
        case 't': ++index_; return parse_ident("rue");
        case 'f': ++index_; return parse_ident("alse");
        case '-': ++index_; return parse_number(false, dropped_number_);
        case '"':
            ++index_;
            dropped_text_.clear();
            return parse_str(dropped_text_);
        case '[': return drop_array();
        case '{': return drop_object();
        default:
            if (is_digit(static_cast<char>(c))) return parse_number(true, dropped_number_);
            return fail_next(kExpectedValue);
    }
}

bool Reader::drop_array() {
    // Spends depth as read_array does, so a dropped value nested too deeply fails with the same
    // recursion limit.
    if (!enter()) return false;
    ++index_;
    int c = skip_white();
    if (c != ']') {
        for (;;) {
            if (c < 0) return fail_next(kEofList);
            if (!drop_any()) return false;
            bool done;
            if (!list_step(c, done)) return false;
            if (done) break;
        }
    }
    leave();
    ++index_;
    return true;
}

bool Reader::drop_object() {
    if (!enter()) return false;
    ++index_;
    for (bool first = true;; first = false) {
        bool done;
        if (!member_step(first, done)) return false;
        if (done) break;
        dropped_text_.clear();
        // Each dropped member's name is still checked as a string and must be followed by a colon
        // before its value is dropped.
        if (!parse_str(dropped_text_) || !colon() || !drop_any()) return false;
    }
    leave();
    ++index_;
    return true;
}

// Peeks at the next byte: anything but 'n' sets was_null false and leaves index_ in place for the
// next read. An 'n' must complete "null"; "nope" fails with expected ident.
bool Reader::read_null(bool& was_null) {
    if (failed()) return false;
    was_null = skip_white() == 'n';
    if (!was_null) return true;
    ++index_;
    return parse_ident("ull");
}

bool Reader::read_optional_value(std::optional<Value>& out) {
    bool was_null = false;
    if (!read_null(was_null)) return false;
    if (was_null) {
        out.reset();
        return true;
    }
    // A non-null value is read whole into the emplaced Value.
    return read_any(out.emplace(), false);
}

// A value that is not a string is read and reported as the wrong type: 5 with expected "a string"
// gives invalid type: integer `5`, expected a string.
bool Reader::read_string(std::string& out, std::string_view expected) {
    if (failed()) return false;
    int c = skip_white();
    if (c < 0) return fail_next(kEofValue);
    if (c != '"') return peek_invalid_type(expected);
    ++index_;
    return parse_str(out);
}

// Any JSON number is accepted, integers included, and converted through as_double, so
// 18446744073709551615 is read as U64 and becomes the nearest double.
bool Reader::read_f64(double& out, std::string_view expected) {
    if (failed()) return false;
    int c = skip_white();
    if (c < 0) return fail_next(kEofValue);
    Value v;
    if (c == '-') {
        ++index_;
        if (!parse_number(false, v)) return false;
    } else if (is_digit(static_cast<char>(c))) {
        if (!parse_number(true, v)) return false;
    } else {
        return peek_invalid_type(expected);
    }
    out = v.as_double();
    return true;
}

// What stands at the current byte, read and reported as the wrong type; a
// syntax error in it is reported instead.
bool Reader::peek_invalid_type(std::string_view expected) {
    // A list or object is not read: it is described through an empty one, and the failure sits at
    // its opening byte. A scalar is read whole so the text shows its value, and the failure lands
    // just after it; a scalar with a syntax error reports that error instead.
    char c = index_ < text_.size() ? text_[index_] : '\0';
    Value found;
    if (c == '[') {
        found = Value(Array{});
    } else if (c == '{') {
        found = Value(Object{});
    } else if (!read_any(found, false)) {  // a scalar: read whole, or its syntax error
        return false;
    }
    return fail_here(invalid_type(found, expected));
}

// The mismatched byte is consumed before the failure is placed, so it sits one past that byte.
bool Reader::parse_ident(const char* rest) {
    for (const char* p = rest; *p; ++p) {
        if (index_ == text_.size()) return fail_here(kEofValue);
        if (text_[index_++] != *p) return fail_here(kExpectedIdent);
    }
    return true;
}

// A number from its first digit (the '-' already read for a negative one).
bool Reader::parse_number(bool positive, Value& out) {
    // start includes the '-', so from_chars below sees the sign. Integer digits accumulate in
    // significand, while fraction digits are only counted, for nonzero and leading_zeros. The text
    // goes to from_chars whenever there is a point or an exponent, or the integer does not fit 64
    // bits.
    const size_t start = positive ? index_ : index_ - 1;
    const size_t n = text_.size();
    if (index_ == n) return fail_here(kEofValue);

    uint64_t significand = 0;
    bool too_long = false;    // the integer does not fit 64 bits
    bool nonzero = false;     // a digit other than 0 in the significand
    int int_digits = 0;       // digits of the integer part from its first non-zero one
    int leading_zeros = 0;    // zeros after the point before the first non-zero digit
    bool is_float = false;

    char first = text_[index_++];
    if (first == '0') {
        // A leading zero may not be followed by a digit: "01" is invalid number, placed past the
        // 1.
        if (index_ < n && is_digit(text_[index_])) return fail_next(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<uint64_t>(first - '0');
        nonzero = true;
        int_digits = 1;
        // Nineteen digits always fit 64 bits.
        for (; int_digits < 19 && index_ < n && is_digit(text_[index_]); ++int_digits, ++index_)
            significand = significand * 10 + static_cast<uint64_t>(text_[index_] - '0');
        // From the twentieth digit on each one is checked; once too_long is set, significand stays
        // as it was and only int_digits keeps counting, for the magnitude below.
        while (index_ < n && is_digit(text_[index_])) {
            uint64_t digit = static_cast<uint64_t>(text_[index_] - '0');
            // significand * 10 + digit exceeds the maximum exactly when significand > (max -
            // digit) / 10: with significand 1844674407370955161, a 5 still fits
            // (18446744073709551615 is the maximum) and a 6 does not.
            if (!too_long && significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) too_long = true;
            if (!too_long) significand = significand * 10 + digit;
            ++int_digits;
            ++index_;
        }
    } else {
        return fail_here(kInvalidNumber);
    }

    if (index_ < n && text_[index_] == '.') {
        ++index_;
        size_t digits = 0;
        while (index_ < n && is_digit(text_[index_])) {
            if (text_[index_] != '0') {
                nonzero = true;
            } else if (!nonzero) {
                ++leading_zeros;
            }
            ++digits;
            ++index_;
        }
        // A point needs a digit after it: "1." at the end is EOF while parsing a value, "1.x"
        // invalid number.
        if (digits == 0) return fail_next(index_ < n ? kInvalidNumber : kEofValue);
        is_float = true;
    }

    int64_t exponent = 0;
    if (index_ < n && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        bool positive_exp = true;
        if (index_ < n && (text_[index_] == '+' || text_[index_] == '-')) {
            positive_exp = text_[index_] == '+';
            ++index_;
        }
        // "1e" and "1e-" at the end are EOF while parsing a value; "1ex" is invalid number, placed
        // past the x.
        if (index_ == n) return fail_here(kEofValue);
        char d = text_[index_++];
        if (!is_digit(d)) return fail_here(kInvalidNumber);
        int32_t exp = d - '0';
        while (index_ < n && is_digit(text_[index_])) {
            int32_t digit = text_[index_] - '0';
            ++index_;
            // exp * 10 + digit would pass the int32 maximum.
            if (exp > (std::numeric_limits<int32_t>::max() - digit) / 10) {
                // An exponent beyond 32 bits: zero, or too large.
                if (nonzero && positive_exp) return fail_here(kNumberOutOfRange);
                while (index_ < n && is_digit(text_[index_])) ++index_;
                // With a zero significand or a negative exponent the value is zero with the
                // number's sign: "-0.5e-99999999999" gives -0.0 once the remaining digits are
                // consumed.
                out = Value(positive ? 0.0 : -0.0);
                return true;
            }
            exp = exp * 10 + digit;
        }
        exponent = positive_exp ? exp : -static_cast<int64_t>(exp);
        is_float = true;
    }

    if (!is_float && !too_long) {
        if (positive) {
            out = make_u64(significand);
        } else if (significand == 0) {
            out = Value(-0.0);
        } else if (significand <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
            out = make_i64(static_cast<int64_t>(0 - significand));
        } else {
            // More negative than int64 allows but still within 64 bits: the nearest double.
            out = Value(-static_cast<double>(significand));
        }
        return true;
    }

    double d = 0;
    // The whole number from start, sign included, is converted; its syntax is already checked
    // above.
    auto res = std::from_chars(text_.data() + start, text_.data() + index_, d);
    if (res.ec == std::errc::result_out_of_range) {
        // Beyond the double range on one side or the other: the magnitude
        // tells which (a nonzero significand is certain here).
        int64_t magnitude = (int_digits > 0 ? int_digits : -leading_zeros) + exponent;
        if (magnitude > 0) return fail_here(kNumberOutOfRange);
        d = positive ? 0.0 : -0.0;
    } else if (res.ec != std::errc() || !std::isfinite(d)) {
        return fail_here(kNumberOutOfRange);
    }
    out = Value(d);
    return true;
}

// A string's content after its opening quote, up to and with its closing
// one.  Runs of plain bytes are appended whole; bytes above 0x7F are checked
// as UTF-8 on the way, and malformed ones are reported once the string has
// otherwise been read.
bool Reader::parse_str(std::string& out) {
    // Ends with the closing quote consumed and out holding the decoded text. plain_run_end stops
    // at the bytes handled below, one above 0x7F, a quote or a backslash; any other stop is a
    // control character. Bytes above 0x7F are walked as UTF-8 sequences, and a malformed one only
    // sets `malformed`. The invalid code point error waits for the closing quote, so an
    // unterminated string still reports EOF.
    out.clear();
    const char* const data = text_.data();
    const char* const end = data + text_.size();
    const char* p = data + index_;
    const char* run = p;
    bool malformed = false;
    for (;;) {
        p = plain_run_end<true>(p, end);
        if (p == end) {
            index_ = text_.size();
            return fail_here(kEofString);
        }
        const char c = *p;
        if (static_cast<unsigned char>(c) >= 0x80) {
            auto* u = reinterpret_cast<const unsigned char*>(p);
            auto* u_end = reinterpret_cast<const unsigned char*>(end);
            do {
                // utf8_sequence gives the sequence's length, 0 when malformed, and a malformed
                // byte is stepped over alone; the walk stops at the next ASCII byte or the end.
                size_t length = utf8_sequence(u, u_end);
                malformed |= length == 0;
                u += length ? length : 1;
            } while (u != u_end && *u >= 0x80);
            p = reinterpret_cast<const char*>(u);
            continue;
        }
        // index_ moves past the stopping byte, so a control character or the closing quote is
        // consumed before any failure is placed.
        index_ = static_cast<size_t>(p - data) + 1;
        if (c != '"' && c != '\\') return fail_here(kControlCharacter);
        // The plain run up to the stop, high bytes included, is appended in one piece.
        out.append(run, static_cast<size_t>(p - run));
        if (c == '"') return !malformed || fail_here(kInvalidCodePoint);
        if (!parse_escape(out)) return false;
        // After an escape the next plain run starts right behind it.
        p = run = data + index_;
    }
}

bool Reader::parse_escape(std::string& out) {
    if (index_ == text_.size()) return fail_here(kEofString);
    char c = text_[index_++];
    switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return fail_here(kInvalidEscape);
    }
    uint16_t unit = 0;
    if (!decode_hex(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_here(kLoneSurrogate);
    if (unit < 0xD800 || unit > 0xDBFF) {
        append_utf8(out, unit);
        return true;
    }
    // A leading surrogate: its trailing half must follow as another \u escape.
    for (char expected : {'\\', 'u'}) {
        if (index_ == text_.size()) return fail_here(kEofString);
        if (text_[index_++] != expected) return fail_here(kUnexpectedEndOfHex);
    }
    uint16_t trail = 0;
    if (!decode_hex(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail_here(kLoneSurrogate);
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (trail - 0xDC00));
    return true;
}

bool Reader::decode_hex(uint16_t& out) {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return fail_here(kEofString);
    }
    int value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        int h = hex_digit_value(text_[index_ + static_cast<size_t>(i)]);
        if (h < 0) valid = false;
        value = value * 16 + (h < 0 ? 0 : h);
    }
    index_ += 4;
    if (!valid) return fail_here(kInvalidEscape);
    out = static_cast<uint16_t>(value);
    return true;
}

// ---- skipping ----

bool Reader::skip_str() {
    const char* const data = text_.data();
    const size_t n = text_.size();
    for (;;) {
        index_ = static_cast<size_t>(plain_run_end<false>(data + index_, data + n) - data);
        if (index_ == n) return fail_here(kEofString);
        char c = data[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c != '\\') return fail_here(kControlCharacter);
        ++index_;
        if (index_ == n) return fail_here(kEofString);
        switch (data[index_++]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                uint16_t ignored;
                if (!decode_hex(ignored)) return false;
                break;
            }
            default: return fail_here(kInvalidEscape);
        }
    }
}

// A number's syntax from its first digit (after a '-'), without its value.
bool Reader::skip_number() {
    const size_t n = text_.size();
    auto next_or_nul = [&]() -> char { return index_ < n ? text_[index_++] : '\0'; };
    auto digits = [&]() {
        size_t count = 0;
        while (index_ < n && is_digit(text_[index_])) ++index_, ++count;
        return count;
    };
    char first = next_or_nul();
    if (first == '0') {
        if (index_ < n && is_digit(text_[index_])) return fail_next(kInvalidNumber);
    } else if (first >= '1' && first <= '9') {
        digits();
    } else {
        return fail_here(kInvalidNumber);
    }
    if (index_ < n && text_[index_] == '.') {
        ++index_;
        if (digits() == 0) return fail_next(kInvalidNumber);
    }
    if (index_ < n && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < n && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (!is_digit(next_or_nul())) return fail_here(kInvalidNumber);
        digits();
    }
    return true;
}

// Skips one value iteratively: `open` holds the brackets still to close, innermost last, so
// nesting needs no recursion, and enter is not called. Each pass skips one scalar or opens one
// container, then consumes the commas and closing brackets that follow.
bool Reader::skip_value() {
    if (failed()) return false;
    std::vector<char> open;  // the containers we are in, innermost last
    for (;;) {
        int c = skip_white();
        if (c < 0) return fail_next(kEofValue);
        bool opened = false;
        switch (c) {
            case 'n': ++index_; if (!parse_ident("ull")) return false; break;
            case 't': ++index_; if (!parse_ident("rue")) return false; break;
            case 'f': ++index_; if (!parse_ident("alse")) return false; break;
            case '-': ++index_; if (!skip_number()) return false; break;
            case '"': ++index_; if (!skip_str()) return false; break;
            case '[':
            case '{':
                open.push_back(static_cast<char>(c));
                ++index_;
                opened = true;
                break;
            default:
                if (!is_digit(static_cast<char>(c))) return fail_next(kExpectedValue);
                if (!skip_number()) return false;
        }
        // A lone scalar at the top is the whole value.
        if (open.empty()) return true;
        // Right after '[' or '{' no comma may come, but the container may close at once.
        bool after_value = !opened;
        // After a value: a comma or the end of its container (which may end
        // the ones around it too).  Right after an opening bracket: the end
        // or the first member.
        for (;;) {
            char frame = open.back();
            c = skip_white();
            // A comma ends the step and what follows is read at the loop's top, after a name for
            // objects, so "[1,]" fails there with expected value and {"a":1,} below with key must
            // be a string.
            if (c == ',' && after_value) {
                ++index_;
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                ++index_;
                open.pop_back();
                if (open.empty()) return true;
                after_value = true;
                continue;
            }
            // Right after an opening bracket any other byte starts the first entry; after a value
            // it is an error.
            if (c >= 0) {
                if (after_value) return fail_next(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
                break;
            }
            return fail_next(frame == '[' ? kEofList : kEofObject);
        }
        // In an object each entry starts with its name and colon, skipped here before the value.
        if (open.back() == '{') {
            c = skip_white();
            if (c != '"') return fail_next(c >= 0 ? kKeyMustBeString : kEofObject);
            ++index_;
            if (!skip_str()) return false;
            c = skip_white();
            if (c != ':') return fail_next(c >= 0 ? kExpectedColon : kEofObject);
            ++index_;
        }
    }
}

// ---- whole documents ----

std::variant<Value, ReadError> parse_detailed(std::string_view text) {
    // The text must be one value with only white space around it; on failure the reader's
    // structured error is returned.
    Reader r(text);
    Value v;
    if (r.read_value(v) && r.finish()) return v;
    return r.error();
}

Result<Value> parse(std::string_view text) {
    auto res = parse_detailed(text);
    // The same error, flattened into its text.
    if (auto* e = std::get_if<ReadError>(&res)) return Error(e->text());
    return std::get<Value>(std::move(res));
}

Result<Value> parse_members(std::string_view text, std::initializer_list<std::string_view> keys) {
    Reader r(text);
    Value v;
    // Member names are kept only on exact, case-sensitive equality with one of `keys`.
    auto kept = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    if (r.read_value_members(v, kept) && r.finish()) return v;
    return Error(r.error().text());
}

}  // namespace vantrel::json
