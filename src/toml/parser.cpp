// The TOML 1.0.0 parser: one pass over the text that checks everything the
// language requires and builds the document's index (nodes, sections,
// key/value lines).  Scalars are checked here and decoded only when asked.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "toml/internal.h"
#include "util/text.h"

namespace vantrel::toml::detail {

namespace {

constexpr int kMaxDepth = 256;

bool is_bare_key_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The outcome of scanning a string: where it ends, or what is wrong where.
struct Scan {
    // The outcome of one scan_string call: the parser reads error and error_pos to fail, or end to
    // resume, and simple_key reads escaped to choose between a view into the source and a decoded
    // copy.
    size_t end = 0;
    const char* error = nullptr;
    size_t error_pos = 0;
    bool escaped = false;  // a basic string held an escape (its decoded form differs)
};

// Scans one string of any kind starting at its opening quote.  With `out`,
// appends the decoded content (the text must already be known to be valid).
Scan scan_string(std::string_view s, size_t pos, std::string* out) {
    const size_t n = s.size();
    const size_t start = pos;
    const char q = s[pos];
    const bool basic = q == '"';
    // Three equal quotes open a multi-line string; `""` followed by anything else is an empty
    // single-line string, since the third byte differs.
    const bool multi = pos + 2 < n && s[pos + 1] == q && s[pos + 2] == q;
    Scan r;
    auto fail = [&](size_t at, const char* what) {
        r.error = what;
        r.error_pos = at;
        return r;
    };
    pos += multi ? 3 : 1;
    if (multi) {
        // A line ending right after the opening delimiter is not content.
        if (pos < n && s[pos] == '\n') ++pos;
        else if (pos + 1 < n && s[pos] == '\r' && s[pos + 1] == '\n') pos += 2;
    }
    // Plain content is copied to `out` in runs rather than byte by byte; each escape, dropped
    // carriage return or skipped line-ending white space first flushes the run before it and then
    // moves `run` past what it consumed.
    size_t run = pos;  // start of the bytes not yet copied to `out`
    auto flush = [&](size_t upto) {
        if (out && upto > run) out->append(s.data() + run, upto - run);
    };
    while (true) {
        if (pos >= n) return fail(start, "unterminated string");
        const unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c == static_cast<unsigned char>(q)) {
            if (!multi) {
                flush(pos);
                r.end = pos + 1;
                return r;
            }
            // Counts the whole run of quotes.  Fewer than three are content.  Up to five are
            // allowed because one or two quotes may come just before the closing three: for
            // `a"""""`, k is 5, so flush copies `a` plus two quotes (up to pos + 2) and the string
            // ends at pos + 5.
            size_t k = 0;
            while (pos + k < n && s[pos + k] == q) ++k;
            if (k < 3) {
                pos += k;
                continue;
            }
            if (k > 5) return fail(pos + 5, "too many quotation marks at the end of a multi-line string");
            flush(pos + (k - 3));
            r.end = pos + k;
            return r;
        }
        // Printable ASCII other than the backslash, plus tab, passes as is; DEL (0x7F) is excluded
        // here and is rejected below as a control character.
        if ((c >= 0x20 && c < 0x7F && c != '\\') || c == '\t') {
            ++pos;
            continue;
        }
        if (c == '\\' && basic) {
            flush(pos);
            r.escaped = true;
            if (pos + 1 >= n) return fail(start, "unterminated string");
            const char e = s[pos + 1];
            // Only multi-line basic strings may end a line with a backslash.  In `a \` + line
            // ending + `   b` the backslash, the line ending and the indentation all vanish,
            // giving `ab`.  A backslash followed by spaces and then any other character fails as
            // an invalid escape.
            if (multi && (e == ' ' || e == '\t' || e == '\n' || e == '\r')) {
                // A line-ending backslash: white space up to the line end,
                // then every white space and line ending after it, go.
                size_t p = pos + 1;
                while (p < n && (s[p] == ' ' || s[p] == '\t')) ++p;
                if (p < n && s[p] == '\n') ++p;
                else if (p + 1 < n && s[p] == '\r' && s[p + 1] == '\n') p += 2;
                else return fail(pos, "invalid escape sequence");
                while (p < n) {
                    if (s[p] == ' ' || s[p] == '\t' || s[p] == '\n') ++p;
                    else if (s[p] == '\r' && p + 1 < n && s[p + 1] == '\n') p += 2;
                    else break;
                }
                // Setting run to p keeps the trimmed white space out of `out`.
                pos = run = p;
                continue;
            }
            char simple = 0;
            switch (e) {
                case 'b': simple = '\b'; break;
                case 't': simple = '\t'; break;
                case 'n': simple = '\n'; break;
                case 'f': simple = '\f'; break;
                case 'r': simple = '\r'; break;
                case '"': simple = '"'; break;
                case '\\': simple = '\\'; break;
                case 'u':
                case 'U': {
                    const size_t digits = e == 'u' ? 4 : 8;
                    uint32_t cp = 0;
                    for (size_t i = 0; i < digits; ++i) {
                        const int h = pos + 2 + i < n ? hex_digit_value(s[pos + 2 + i]) : -1;
                        if (h < 0) return fail(pos, "invalid Unicode escape");
                        cp = cp * 16 + static_cast<uint32_t>(h);
                    }
                    // Surrogate halves and values above 0x10FFFF cannot be written as UTF-8 scalar
                    // values, so both are rejected even though they fit the digit count.
                    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                        return fail(pos, "Unicode escape is not a Unicode scalar value");
                    if (out) append_utf8(*out, static_cast<char32_t>(cp));
                    pos = run = pos + 2 + digits;
                    continue;
                }
                default: return fail(pos, "invalid escape sequence");
            }
            if (out) out->push_back(simple);
            pos = run = pos + 2;
            continue;
        }
        // Only basic strings treat the backslash specially; in literal strings it is ordinary
        // content.
        if (c == '\\') {  // a literal string
            ++pos;
            continue;
        }
        if (c == '\n') {
            if (!multi) return fail(pos, "line ending inside a single-line string");
            ++pos;
            continue;
        }
        // In a multi-line string a CR must be followed by an LF.  Flushing up to the CR and
        // restarting the run at the LF copies only the LF, so CRLF decodes as a single line feed.
        if (c == '\r') {
            if (!(multi && pos + 1 < n && s[pos + 1] == '\n'))
                return fail(pos, multi ? "carriage return without a line feed" : "line ending inside a single-line string");
            // Line endings inside strings read as a line feed.
            flush(pos);
            pos += 1;
            run = pos;
            continue;
        }
        // Remaining ASCII bytes are control characters; bytes of 0x80 and above must form valid
        // UTF-8, and scanning resumes wherever decode_utf8 leaves p.
        if (c < 0x80) return fail(pos, "control character in a string (it must be escaped)");
        size_t p = pos;
        if (!decode_utf8(s, p)) return fail(pos, "invalid UTF-8");
        pos = p;
    }
}

// Thrown by Parser::fail and caught only in parse_source, which turns it into the located error
// text.
struct Fail {
    size_t pos;
    std::string what;
};

// Recursive-descent parser over Impl::source.  run walks the text line by line, and table_ and
// section_ carry the current header into each key/value line.  Every rule violation throws Fail,
// so the index is never left half-built without an error being returned.
class Parser {
public:
    explicit Parser(Impl& d) : d_(d), s_(d.source), n_(s_.size()) {}

    // Resets every part of the index before parsing, so calling parse_source again on the same
    // Impl rebuilds it from scratch.  Node 0 is the root and section 0 covers the top level, both
    // starting after a UTF-8 byte order mark when one is present.
    void run() {
        d_.nodes.clear();
        d_.sections.clear();
        d_.keyvals.clear();
        d_.key_store.clear();
        d_.index.clear();
        d_.nodes.push_back(NodeData{});  // the root
        if (n_ >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
        d_.sections.push_back(Section{static_cast<uint32_t>(pos_), static_cast<uint32_t>(pos_),
                                      static_cast<uint32_t>(pos_), 0});
        // Each pass handles exactly one line: blank, comment-only, header, or key/value.  Every
        // branch ends by consuming the line ending, so the next pass starts at a line start.
        while (pos_ < n_) {
            const size_t line_begin = pos_;
            skip_ws();
            if (pos_ >= n_) break;
            const char c = s_[pos_];
            if (c == '#') {
                skip_comment();
                end_of_line();
            } else if (c == '\n' || c == '\r') {
                end_of_line();
            } else if (c == '[') {
                header(line_begin);
            } else {
                keyval_line(line_begin);
            }
        }
    }

private:
    [[noreturn]] void fail(size_t pos, std::string what) { throw Fail{pos, std::move(what)}; }

    // Returns '\0' past the end, so checks such as peek() == '=' simply fail at the end of the
    // text instead of reading out of bounds.
    char peek(size_t off = 0) const { return pos_ + off < n_ ? s_[pos_ + off] : '\0'; }
    bool at_end() const { return pos_ >= n_; }

    void skip_ws() {
        while (pos_ < n_ && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }

    // Starts on the '#' and stops just before the line ending, leaving that ending to end_of_line
    // or skip_blank.  Only tab, printable ASCII and valid UTF-8 may appear; DEL and other control
    // bytes fail.
    void skip_comment() {
        ++pos_;
        while (pos_ < n_) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if ((c >= 0x20 && c < 0x7F) || c == '\t') {
                ++pos_;
            } else if (c == '\n') {
                return;
            } else if (c == '\r') {
                if (pos_ + 1 < n_ && s_[pos_ + 1] == '\n') return;
                fail(pos_, "carriage return without a line feed");
            } else if (c < 0x80) {
                fail(pos_, "control character in a comment");
            } else {
                size_t p = pos_;
                if (!decode_utf8(s_, p)) fail(pos_, "invalid UTF-8");
                pos_ = p;
            }
        }
    }

    // A line ending (or the end of the text) after optional white space and
    // comment.
    void end_of_line(const char* what = "expected the end of the line") {
        skip_ws();
        if (peek() == '#') skip_comment();
        // The end of the text counts as a valid line end, so the last line needs no newline.
        if (at_end()) return;
        if (s_[pos_] == '\n') {
            ++pos_;
            return;
        }
        if (s_[pos_] == '\r') {
            if (peek(1) == '\n') {
                pos_ += 2;
                return;
            }
            fail(pos_, "carriage return without a line feed");
        }
        fail(pos_, what);
    }

    // White space, line endings and comments (inside arrays).
    void skip_blank() {
        while (pos_ < n_) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n') {
                ++pos_;
            } else if (c == '\r') {
                if (peek(1) != '\n') fail(pos_, "carriage return without a line feed");
                pos_ += 2;
            } else if (c == '#') {
                skip_comment();
            } else {
                return;
            }
        }
    }

    // Returns a view that must stay valid as long as the index.  An unescaped quoted key points
    // into the source between its quotes.  A decoded key lives in key_store; it is a deque, so
    // adding keys never moves existing strings, and earlier views stay valid.  The empty quoted
    // key `""` is accepted, but an empty bare key is not.
    std::string_view simple_key() {
        const char c = peek();
        if (c == '"' || c == '\'') {
            if (peek(1) == c && peek(2) == c) fail(pos_, "a multi-line string cannot be a key");
            const size_t start = pos_;
            Scan r = scan_string(s_, pos_, nullptr);
            if (r.error) fail(r.error_pos, r.error);
            pos_ = r.end;
            if (!r.escaped) return s_.substr(start + 1, r.end - start - 2);
            std::string decoded;
            scan_string(s_, start, &decoded);
            return d_.key_store.emplace_back(std::move(decoded));
        }
        const size_t start = pos_;
        while (pos_ < n_ && is_bare_key_char(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        // Nothing matched: the message depends on the offending character, e.g. `= 1` reports a
        // missing key before '='.
        if (pos_ == start) {
            if (at_end() || c == '\n' || c == '\r') fail(pos_, "expected a key");
            if (c == '=') fail(pos_, "expected a key before '='");
            fail(pos_, "invalid character in a key");
        }
        return s_.substr(start, pos_ - start);
    }

    // A key, dotted or not, into keys_ (white space after it skipped).
    void key() {
        // key_pos_ runs parallel to keys_, holding each part's start so an error can point at the
        // exact part of `a.b.c` that conflicts.
        keys_.clear();
        key_pos_.clear();
        while (true) {
            key_pos_.push_back(pos_);
            keys_.push_back(simple_key());
            skip_ws();
            if (peek() != '.') return;
            ++pos_;
            skip_ws();
        }
    }

    static std::string named(std::string_view key) { return key_text(key); }

    // Walks one non-final part of a dotted key.  A new table is marked Dotted and records `kv`,
    // the key/value whose key created it.  Only tables already made by dotted keys may be reused;
    // every other form fails with a message naming it.
    uint32_t descend_dotted(uint32_t t, std::string_view k, size_t kpos, uint32_t kv) {
        uint32_t c = d_.find(t, k);
        if (c == kNone) {
            c = d_.add_node(t, k, Type::Table, Form::Dotted);
            d_.nodes[c].keyval = kv;
            return c;
        }
        switch (d_.nodes[c].form) {
            case Form::Dotted: return c;
            case Form::Implicit: fail(kpos, "table " + named(k) + " is made by table headers; dotted keys cannot add to it");
            case Form::Section:
            case Form::Element:
            case Form::Root: fail(kpos, "table " + named(k) + " is defined by a header; dotted keys cannot add to it");
            case Form::Inline: fail(kpos, "inline table " + named(k) + " cannot be extended");
            case Form::ArrayOfTables: fail(kpos, "array of tables " + named(k) + " cannot be extended by dotted keys");
            default: fail(kpos, named(k) + " is already defined as a value");
        }
    }

    // Walks one non-final part of a header name.  Missing tables are created as Implicit, so
    // `[a.b.c]` can make `a` and `a.b` on the fly.  For an array of tables the walk enters its
    // last element, i.e. the table from the most recent `[[...]]`.
    uint32_t descend_header(uint32_t t, std::string_view k, size_t kpos) {
        uint32_t c = d_.find(t, k);
        if (c == kNone) return d_.add_node(t, k, Type::Table, Form::Implicit);
        switch (d_.nodes[c].form) {
            case Form::Section:
            case Form::Implicit:
            case Form::Dotted: return c;
            case Form::ArrayOfTables: return d_.nodes[c].last;
            case Form::Inline: fail(kpos, "inline table " + named(k) + " cannot be extended");
            case Form::Array: fail(kpos, "static array " + named(k) + " cannot be extended");
            default: fail(kpos, named(k) + " is already defined as a value");
        }
    }

    void header(size_t line_begin) {
        ++pos_;
        // A second '[' right after the first makes this an array-of-tables header; `[ [a] ]` with
        // a space is read as a plain header whose key starts with '['.
        const bool aot = peek() == '[';
        if (aot) ++pos_;
        skip_ws();
        key();
        if (peek() != ']') fail(pos_, aot ? "expected ']]' after the name of an array of tables"
                                          : "expected ']' after the table name");
        ++pos_;
        if (aot) {
            if (peek() != ']') fail(pos_, "expected ']]' after the name of an array of tables");
            ++pos_;
        }
        // The rest of the line is consumed before any node is created, so pos_ now points after
        // the line ending.  That is the header_end and initial own_end recorded below.
        end_of_line("expected the end of the line after a table header");
        uint32_t t = 0;
        for (size_t i = 0; i + 1 < keys_.size(); ++i) t = descend_header(t, keys_[i], key_pos_[i]);
        const std::string_view k = keys_.back();
        const size_t kpos = key_pos_.back();
        const uint32_t section = static_cast<uint32_t>(d_.sections.size());
        uint32_t c = d_.find(t, k);
        uint32_t table;
        if (!aot) {
            if (c == kNone) {
                c = d_.add_node(t, k, Type::Table, Form::Section);
            } else {
                NodeData& n = d_.nodes[c];
                // An Implicit table becomes a Section when its own header appears.  For example,
                // `[a.b]` then `[a]` is fine, but `[a]` twice fails.
                if (n.form == Form::Implicit) n.form = Form::Section;
                else if (n.form == Form::Section) fail(kpos, "table " + named(k) + " is defined twice");
                else if (n.form == Form::Dotted)
                    fail(kpos, "table " + named(k) + " is already defined by dotted keys");
                else if (n.form == Form::ArrayOfTables)
                    fail(kpos, named(k) + " is already defined as an array of tables");
                else if (n.form == Form::Inline) fail(kpos, named(k) + " is already defined as an inline table");
                else fail(kpos, named(k) + " is already defined as a value");
            }
            table = c;
        } else {
            if (c == kNone) {
                c = d_.add_node(t, k, Type::Array, Form::ArrayOfTables);
            } else if (d_.nodes[c].form != Form::ArrayOfTables) {
                if (d_.nodes[c].form == Form::Array) fail(kpos, "static array " + named(k) + " cannot be appended to");
                if (d_.nodes[c].type == Type::Table) fail(kpos, named(k) + " is already defined as a table");
                fail(kpos, named(k) + " is already defined as a value");
            }
            // Each `[[name]]` appends a fresh unnamed Element table to the array, and later
            // key/values go into it.
            table = d_.add_node(c, {}, Type::Table, Form::Element);
        }
        // The depth that add_node gave the table is compared with kMaxDepth, which bounds header
        // and dotted-key nesting just as enter bounds inline nesting.
        if (d_.nodes[table].depth > kMaxDepth) fail(line_begin, "tables nested too deeply");
        d_.nodes[table].section = section;
        d_.sections.push_back(Section{static_cast<uint32_t>(line_begin), static_cast<uint32_t>(pos_),
                                      static_cast<uint32_t>(pos_), table});
        // From here on keyval_line attaches lines to this table and section until the next header.
        table_ = table;
        section_ = section;
    }

    // key = value, relative to `context`; returns its index.
    uint32_t keyval(uint32_t context, uint32_t section, uint32_t inline_table, size_t line_begin) {
        // The KeyVal slot is reserved before the value is parsed, so a key/value always has a
        // smaller index than the ones nested in its inline tables, and kv can be stored on Dotted
        // tables made while walking the key.
        const uint32_t kv = static_cast<uint32_t>(d_.keyvals.size());
        d_.keyvals.emplace_back();
        const size_t key_begin = pos_;
        key();
        if (peek() != '=') fail(pos_, "expected '=' after a key");
        ++pos_;
        skip_ws();
        uint32_t t = context;
        for (size_t i = 0; i + 1 < keys_.size(); ++i) t = descend_dotted(t, keys_[i], key_pos_[i], kv);
        const std::string_view k = keys_.back();
        // A duplicate final key fails even when the existing member is a table.  For example, `a.b
        // = 1` followed by `a = 2` fails here.
        if (d_.find(t, k) != kNone) fail(key_pos_.back(), "duplicate key " + named(k));
        // The node is added with placeholder type and form before its value is read.  This gives
        // arrays and inline tables a parent id for their members, and value() overwrites the
        // placeholders.
        const uint32_t node = d_.add_node(t, k, Type::String, Form::Value);
        if (d_.nodes[node].depth > kMaxDepth) fail(key_begin, "keys nested too deeply");
        d_.nodes[node].keyval = kv;
        const size_t value_begin = pos_;
        value(node);
        // The record is filled in only after value() returns, since pos_ is then the value's end.
        // For a key/value inside an inline table, the value, trail and line ends stay equal, as
        // KeyVal describes; keyval_line overwrites the last two for a line.
        KeyVal& r = d_.keyvals[kv];
        r.section = section;
        r.inline_table = inline_table;
        r.line_begin = static_cast<uint32_t>(line_begin);
        r.key_begin = static_cast<uint32_t>(key_begin);
        r.value_begin = static_cast<uint32_t>(value_begin);
        r.value_end = r.trail_end = r.line_end = static_cast<uint32_t>(pos_);
        r.node = node;
        return kv;
    }

    // A key/value on its own line: the trailing comment is recorded separately from the value so
    // the line can be rewritten around it.
    void keyval_line(size_t line_begin) {
        const uint32_t kv = keyval(table_, section_, kNone, line_begin);
        skip_ws();
        const bool comment = peek() == '#';
        if (comment) skip_comment();
        const size_t trail_end = pos_;
        end_of_line("expected the end of the line after a value");
        KeyVal& r = d_.keyvals[kv];
        r.trail_end = static_cast<uint32_t>(trail_end);
        r.line_end = static_cast<uint32_t>(pos_);
        r.has_comment = comment;
        // Each key/value line moves its section's own_end, so it ends after the last key/value;
        // trailing blank or comment lines before the next header stay outside.
        d_.sections[section_].own_end = static_cast<uint32_t>(pos_);
    }

    void value(uint32_t node) {
        const size_t begin = pos_;
        if (at_end()) fail(pos_, "expected a value");
        const char c = s_[pos_];
        Type type;
        Form form = Form::Value;
        switch (c) {
            case '"':
            case '\'': {
                Scan r = scan_string(s_, pos_, nullptr);
                if (r.error) fail(r.error_pos, r.error);
                pos_ = r.end;
                type = Type::String;
                break;
            }
            case 't':
            case 'f': {
                // Only the word is checked here; `truex` passes this point and then fails in the
                // caller's end-of-line or separator check.
                const std::string_view word = c == 't' ? "true" : "false";
                if (s_.substr(pos_, word.size()) != word) fail(pos_, "expected a value");
                pos_ += word.size();
                type = Type::Boolean;
                break;
            }
            case '[':
                array(node);
                type = Type::Array;
                form = Form::Array;
                break;
            case '{':
                inline_table(node);
                type = Type::Table;
                form = Form::Inline;
                break;
            default:
                // 'i' and 'n' begin inf and nan; a sign or a digit may start a number, date or
                // time, all of which number_or_date sorts out.
                if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
                    type = number_or_date();
                    break;
                }
                fail(pos_, "expected a value");
        }
        NodeData& n = d_.nodes[node];
        n.type = type;
        n.form = form;
        n.begin = static_cast<uint32_t>(begin);
        n.end = static_cast<uint32_t>(pos_);
    }

    // depth_ counts the arrays and inline tables currently open; each exits with --depth_ on
    // success, and after a failure the Parser is discarded.
    void enter(size_t at) {
        if (++depth_ > kMaxDepth) fail(at, "arrays and inline tables nested too deeply");
    }

    void array(uint32_t node) {
        enter(pos_);
        d_.nodes[node].type = Type::Array;
        d_.nodes[node].form = Form::Array;
        const size_t open = pos_;
        ++pos_;
        // Line breaks and comments may appear around elements.  A trailing comma is allowed: after
        // ',' the loop restarts, and the ']' that follows ends the array; `[]` ends on the first
        // pass.
        while (true) {
            skip_blank();
            if (at_end()) fail(open, "unterminated array");
            if (s_[pos_] == ']') break;
            // An array element is a node with an empty key, appended in order under the array
            // node.
            const uint32_t el = d_.add_node(node, {}, Type::String, Form::Value);
            value(el);
            skip_blank();
            if (at_end()) fail(open, "unterminated array");
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') break;
            fail(pos_, "expected ',' or ']' in an array");
        }
        ++pos_;
        --depth_;
    }

    void inline_table(uint32_t node) {
        enter(pos_);
        d_.nodes[node].type = Type::Table;
        d_.nodes[node].form = Form::Inline;
        ++pos_;
        skip_ws();
        if (peek() == '}') {
            ++pos_;
            --depth_;
            return;
        }
        // An inline table must stay on one line.  After a ',' the loop comes back to the top,
        // where a '}' means a trailing comma, which is rejected, unlike in arrays.
        while (true) {
            if (at_end()) fail(pos_, "unterminated inline table");
            if (peek() == '\n' || peek() == '\r') fail(pos_, "line ending inside an inline table");
            if (peek() == '}') fail(pos_, "trailing comma in an inline table");
            // Members of an inline table belong to no section, and line_begin is the key's own
            // start, matching the KeyVal conventions.
            keyval(node, kNone, node, pos_);
            skip_ws();
            const char c = peek();
            if (c == ',') {
                ++pos_;
                skip_ws();
                continue;
            }
            if (c == '}') break;
            if (at_end()) fail(pos_, "unterminated inline table");
            if (c == '\n' || c == '\r') fail(pos_, "line ending inside an inline table");
            fail(pos_, "expected ',' or '}' in an inline table");
        }
        ++pos_;
        --depth_;
    }

    // Digits of `base` with single underscores between them, from `j`;
    // false when there is no digit at `j`.
    static bool digits(std::string_view t, size_t& j, int base) {
        // A character counts as a digit when its hex_digit_value is non-negative and below `base`.
        // An underscore is consumed only when a digit follows it, so `1__2` stops at the first
        // underscore and `1_` at the last, and the caller's end check then rejects the text.
        auto ok = [&](char c) { return c != '\0' && hex_digit_value(c) >= 0 && hex_digit_value(c) < base; };
        if (j >= t.size() || !ok(t[j])) return false;
        ++j;
        while (j < t.size()) {
            if (ok(t[j])) ++j;
            else if (t[j] == '_' && j + 1 < t.size() && ok(t[j + 1])) j += 2;
            else break;
        }
        return true;
    }

    Type number_or_date() {
        const size_t start = pos_;
        auto dig = [&](size_t off) { return is_digit(peek(off)); };
        // Four digits and '-' mean a date, as in 1979-05-27; two digits and ':' mean a local time,
        // as in 07:32:00.  Otherwise the token is read as a number.
        if (dig(0) && dig(1) && dig(2) && dig(3) && peek(4) == '-') return date_time();
        if (dig(0) && dig(1) && peek(2) == ':') {
            time(start);
            return Type::LocalTime;
        }
        // The token takes every byte a number could hold, including the sign and 'e' of an
        // exponent and the '.', so `1e+5` or `3.14` is read whole and then validated as a unit.
        while (pos_ < n_) {
            const char c = s_[pos_];
            if (is_bare_key_char(static_cast<unsigned char>(c)) || c == '+' || c == '.') ++pos_;
            else break;
        }
        const std::string_view t = s_.substr(start, pos_ - start);
        size_t j = 0;
        const bool sign = t[0] == '+' || t[0] == '-';
        if (sign) j = 1;
        const std::string_view rest = t.substr(j);
        if (rest == "inf" || rest == "nan") return Type::Float;
        // Prefixed integers must be unsigned.  A signed form such as `+0x1` falls through to the
        // decimal path and fails there at the 'x'.
        if (!sign && rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
            const int base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
            j = 2;
            if (!digits(t, j, base) || j != t.size()) fail(start, "invalid integer");
            uint64_t v = 0;
            for (size_t i = 2; i < t.size(); ++i) {
                if (t[i] == '_') continue;
                const uint64_t dgt = static_cast<uint64_t>(hex_digit_value(t[i]));
                // The check keeps v * base + dgt at or below INT64_MAX, so 0x7FFFFFFFFFFFFFFF
                // passes and 0x8000000000000000 fails.
                if (v > (static_cast<uint64_t>(INT64_MAX) - dgt) / static_cast<uint64_t>(base))
                    fail(start, "integer out of range");
                v = v * static_cast<uint64_t>(base) + dgt;
            }
            return Type::Integer;
        }
        const size_t int_begin = j;
        if (!digits(t, j, 10)) fail(start, "invalid number");
        // A lone `0` and `0.5` pass, since the '.' stops the digits.  `01` and `0_1` fail because
        // the integer part is longer than one character and starts with '0'.
        if (t[int_begin] == '0' && j - int_begin > 1) fail(start, "leading zeros are not allowed in a number");
        bool is_float = false;
        if (j < t.size() && t[j] == '.') {
            ++j;
            if (!digits(t, j, 10)) fail(start, "invalid number");
            is_float = true;
        }
        if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
            ++j;
            if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
            if (!digits(t, j, 10)) fail(start, "invalid number");
            is_float = true;
        }
        if (j != t.size()) fail(start, "invalid number");
        if (is_float) {
            // Only an exponent or many digits can go beyond a double's range.
            if ((t.size() > 300 || t.find_first_of("eE") != std::string_view::npos) && std::isinf(decode_float(t)))
                fail(start, "float out of range");
            return Type::Float;
        }
        // Range of a 64-bit signed integer.
        uint64_t v = 0;
        // A negative value may reach one past INT64_MAX in magnitude, so -9223372036854775808 is
        // accepted while 9223372036854775808 is not.
        const uint64_t limit = t[0] == '-' ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
        for (size_t i = int_begin; i < t.size(); ++i) {
            if (t[i] == '_') continue;
            const uint64_t dgt = static_cast<uint64_t>(t[i] - '0');
            if (v > (limit - dgt) / 10) fail(start, "integer out of range");
            v = v * 10 + dgt;
        }
        return Type::Integer;
    }

    // Returns -1 unless both bytes exist and are digits, so callers test one sign for every
    // malformed field.
    int two(size_t at) {
        if (at + 1 >= n_ || !is_digit(s_[at]) || !is_digit(s_[at + 1])) return -1;
        return (s_[at] - '0') * 10 + (s_[at + 1] - '0');
    }

    // HH:MM:SS[.fraction] at pos_.
    void time(size_t start) {
        // The colons are checked only through peek, so an incomplete time such as `07:32` leaves
        // sec at -1 and fails.  Seconds up to 60 allow a leap second.
        const int h = two(pos_), m = peek(2) == ':' ? two(pos_ + 3) : -1, sec = peek(5) == ':' ? two(pos_ + 6) : -1;
        if (h < 0 || m < 0 || sec < 0) fail(start, "invalid time (expected HH:MM:SS)");
        if (h > 23 || m > 59 || sec > 60) fail(start, "time out of range");
        pos_ += 8;
        if (peek() == '.') {
            ++pos_;
            if (!is_digit(peek())) fail(start, "invalid time fraction");
            while (is_digit(peek())) ++pos_;
        }
    }

    Type date_time() {
        const size_t start = pos_;
        // The four year digits were already checked by number_or_date, so both calls to two
        // succeed here.
        const int y = two(pos_) * 100 + two(pos_ + 2);
        const int mo = two(pos_ + 5);
        const int d = peek(7) == '-' ? two(pos_ + 8) : -1;
        if (mo < 0 || d < 0) fail(start, "invalid date (expected YYYY-MM-DD)");
        if (mo < 1 || mo > 12) fail(start, "month out of range");
        static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // Gregorian leap rule: 2024-02-29 passes, while 2023-02-29 and 1900-02-29 fail, and
        // 2000-02-29 passes.
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int max_day = mo == 2 && leap ? 29 : kDays[mo - 1];
        if (d < 1 || d > max_day) fail(start, "day out of range");
        pos_ += 10;
        const char sep = peek();
        // A space separates date and time only when a digit follows, so `1979-05-27 # note` stays
        // a local date and the comment is left for end_of_line.
        if (!(sep == 'T' || sep == 't' || (sep == ' ' && is_digit(peek(1))))) return Type::LocalDate;
        ++pos_;
        time(start);
        const char z = peek();
        if (z == 'Z' || z == 'z') {
            ++pos_;
            return Type::OffsetDateTime;
        }
        if (z == '+' || z == '-') {
            const int oh = two(pos_ + 1), om = peek(3) == ':' ? two(pos_ + 4) : -1;
            if (oh < 0 || om < 0) fail(start, "invalid time offset (expected +HH:MM)");
            if (oh > 23 || om > 59) fail(start, "time offset out of range");
            // An offset is always +HH:MM or -HH:MM, six bytes.
            pos_ += 6;
            return Type::OffsetDateTime;
        }
        return Type::LocalDateTime;
    }

    Impl& d_;
    std::string_view s_;
    size_t n_;
    size_t pos_ = 0;
    uint32_t table_ = 0, section_ = 0;
    int depth_ = 0;
    std::vector<std::string_view> keys_;
    std::vector<size_t> key_pos_;
};

// Turns a byte offset into a 1-based line and column.  Lines are counted by '\n'.  The column
// counts UTF-8 lead bytes, i.e. any byte not of the form 10xxxxxx, so `é` counts as one column
// even though it takes two bytes.
std::string located(std::string_view s, size_t pos, const std::string& what) {
    if (pos > s.size()) pos = s.size();
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < pos; ++i) {
        if (s[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t column = 1;
    for (size_t i = line_start; i < pos; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++column;
    return what + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// The only place Fail is caught: a failed parse returns the message with its position, and the
// index keeps whatever was built before the failure.
Result<void> parse_source(Impl& impl) {
    Parser parser(impl);
    try {
        parser.run();
    } catch (const Fail& f) {
        return Error(located(impl.source, f.pos, f.what));
    }
    return {};
}

// `written` must be the full quoted text, delimiters included, that the parser already accepted;
// scan errors are not checked here.
std::string decode_string(std::string_view written) {
    std::string out;
    scan_string(written, 0, &out);
    return out;
}

namespace {
// A number's text without underscores and sign; `negative` gets the sign.
std::string unsigned_digits(std::string_view t, bool& negative) {
    // Strips the sign and underscores, so `-1_000` gives "1000" with negative set; a base prefix
    // such as 0x is kept for the caller.
    negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    std::string out;
    out.reserve(t.size());
    for (char c : t)
        if (c != '_') out.push_back(c);
    return out;
}
}  // namespace

int64_t decode_integer(std::string_view written) {
    bool negative;
    const std::string t = unsigned_digits(written, negative);
    size_t j = 0;
    int base = 10;
    if (t.size() - j >= 2 && t[j] == '0' && (t[j + 1] == 'x' || t[j + 1] == 'o' || t[j + 1] == 'b')) {
        base = t[j + 1] == 'x' ? 16 : t[j + 1] == 'o' ? 8 : 2;
        j += 2;
    }
    uint64_t v = 0;
    // The from_chars result is not checked; the parser has already guaranteed the digits are valid
    // and in range.
    std::from_chars(t.data() + j, t.data() + t.size(), v, base);
    // Negation is done in unsigned arithmetic so that 2^63 from `-9223372036854775808` maps to
    // INT64_MIN instead of overflowing a signed negation.
    if (negative) return static_cast<int64_t>(0 - v);
    return static_cast<int64_t>(v);
}

double decode_float(std::string_view written) {
    bool negative;
    const std::string t = unsigned_digits(written, negative);
    const std::string_view rest = t;
    double v = 0;
    if (rest == "inf") {
        v = std::numeric_limits<double>::infinity();
    } else if (rest == "nan") {
        v = std::numeric_limits<double>::quiet_NaN();
    } else {
        // The sign was stripped and is reapplied below, because from_chars does not accept a
        // leading '+'; this also keeps `-0.0` and `-nan` negative.
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        (void)end;
        if (ec == std::errc::result_out_of_range) {
            // Too large reads as infinity, too small as zero.
            const size_t e = rest.find_first_of("eE");
            // An out-of-range value is judged tiny only when its exponent is negative: `1e-400`
            // yields 0.0, while `1e400` or a very long run of digits yields infinity.
            const bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        }
    }
    return negative ? -v : v;
}

}  // namespace vantrel::toml::detail
