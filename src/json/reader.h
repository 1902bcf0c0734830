// A streaming JSON reader for typed records.  A record reader asks for what it
// expects next (an object or list of fields, a string, a number, any value)
// and the reader checks the text as it goes, so that an error names the exact
// place where reading stopped: the byte just read for most errors, the next
// byte for the ones found by looking ahead.  `parse` in json.h is built on it.
//
// Failures: every reading call returns false after a failure and leaves the
// error in the reader (the first error stays; reading must stop there).  A
// record reader reports its own problems (a missing field, a wrong type found
// among buffered values) with fail(); such an error gets its place when the
// enclosing read_record/read_seq closes: after that object's or list's end.
//
// A record in object form, fields in any order:
//
//     bool ok = r.read_record("struct Account", [&](json::Reader::Form form) {
//         if (form == json::Reader::Form::Seq) { ... r.next_element(more) ... }
//         std::string key;
//         bool done = false;
//         while (r.next_key(key, done) && !done) {
//             if (key == "prefix") {
//                 if (prefix) return r.fail(json::duplicate_field("prefix"));
//                 if (!r.colon() || !r.read_string(prefix.emplace())) return false;
//             } else if (!r.colon() || !r.skip_value()) {
//                 return false;
//             }
//         }
//         if (r.failed()) return false;
//         if (!prefix) return r.fail(json::missing_field("prefix"));
//         return true;
//     }) && r.finish();
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace vantrel::json {

// Texts of the record-level errors.
std::string missing_field(std::string_view name);        // missing field `name`
std::string duplicate_field(std::string_view name);      // duplicate field `name`
std::string invalid_length(size_t found, std::string_view expected);  // invalid length 2, expected ...
// unknown variant `found`, expected one of `a`, `b` (or "`a` or `b"`, or "`a`")
std::string unknown_variant(std::string_view found, std::initializer_list<std::string_view> variants);
// invalid type: {describe(found)}, expected {expected}
std::string invalid_type(const Value& found, std::string_view expected);
// What a value is, as the invalid-type errors name it: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& found);
// A string between double quotes with the escapes of the error texts:
// \" \\ \t \r \n \0, and \u{..} for other control characters and for
// characters that are not printable or that extend the preceding one.
std::string debug_quoted(std::string_view s);

class Reader {
public:
    enum class Form { Map, Seq };

    // The deepest nesting of lists and objects that is read (127 levels).
    static constexpr int kDepthLimit = 128;

    explicit Reader(std::string_view text);

    // ---- failure ----
    bool failed() const { return failure_.has_value(); }
    // The error with its line and column; only after a failure.  A failure
    // that was never given a place is placed where reading stopped.
    ReadError error() const;
    // Fails with `message` placed after the last byte read.
    bool fail_here(std::string message);
    // Fails with `message` placed at the next byte (or the end of the text).
    bool fail_next(std::string message);
    // Fails with `message`, placed when the enclosing record or list closes.
    bool fail(std::string message);

    // ---- position ----
    size_t offset() const { return index_; }
    // Skips white space; gives the next byte (not read) or -1 at the end.
    int skip_white() {
        // Most often nothing or one space (after a colon) comes first.
        for (size_t i = index_; i < text_.size() && i <= index_ + 1; ++i) {
            auto c = static_cast<unsigned char>(text_[i]);
            if (c > ' ') {
                index_ = i;
                return c;
            }
            if (c != ' ') break;
        }
        return skip_white_run();
    }
    // Checks that only white space is left ("trailing characters").
    bool finish();

    // ---- whole values ----
    // Any value; a member given twice keeps its first place, takes its last value.
    bool read_value(Value& out);
    // Any value; every member is kept as it was written, duplicates included.
    bool read_value_keep_duplicates(Value& out);
    // read_value, keeping of an object only the members that `keep` names;
    // the others are read (and fail) as read_value reads them, and dropped.
    bool read_value_members(Value& out, const std::function<bool(std::string_view)>& keep);
    // Any value, checked and dropped.  Numbers are not range-checked, strings
    // not decoded, and there is no nesting limit (the skip does not recurse).
    bool skip_value();
    // Reads `null` when it comes next (was_null true); otherwise reads nothing.
    bool read_null(bool& was_null);
    // null: absent; anything else as read_value.
    bool read_optional_value(std::optional<Value>& out);
    // A string; anything else is "invalid type: ..., expected {expected}".
    bool read_string(std::string& out, std::string_view expected = "a string");
    // Any number as a double; anything else is an invalid type.
    bool read_f64(double& out, std::string_view expected = "f64");

    // ---- records and lists ----
    // An object or a list: `visit(Form)` reads what is between the brackets
    // (with next_key/colon or next_element) and returns false on failure.
    // Anything else is "invalid type: ..., expected {expected}".
    template <class Visit>
    bool read_record(std::string_view expected, Visit&& visit) {
        Form form;
        bool outer_first = first_;
        if (!open(expected, true, form)) return false;
        bool ok = visit(form);
        first_ = outer_first;
        return close(form, ok);
    }
    // A list only.
    template <class Visit>
    bool read_seq(std::string_view expected, Visit&& visit) {
        Form form;
        bool outer_first = first_;
        if (!open(expected, false, form)) return false;
        bool ok = visit();
        first_ = outer_first;
        return close(form, ok);
    }
    // In an object: the next member's key (done at the closing brace).
    bool next_key(std::string& key, bool& done);
    // In an object, after next_key: the colon before the member's value.
    bool colon();
    // In a list: whether one more element follows.
    bool next_element(bool& more);

private:
    struct Failure {
        std::string message;
        bool placed = false;
        size_t at = 0;
    };

    int skip_white_run();
    bool open(std::string_view expected, bool allow_map, Form& form);
    bool close(Form form, bool ok);
    bool end_map();
    bool end_seq();
    bool enter();
    void leave() { ++depth_left_; }
    void place_failure();

    bool peek_invalid_type(std::string_view expected);
    bool read_any(Value& out, bool keep_duplicates);
    bool read_array(Value& out, bool keep_duplicates);
    // With `keep`, the members it does not name are dropped as they are read.
    bool read_object(Value& out, bool keep_duplicates, const std::function<bool(std::string_view)>* keep = nullptr);
    bool list_step(int& c, bool& done);
    bool member_step(bool first, bool& done);
    // read_any and its containers, the same checks in the same order, with
    // nothing kept.
    bool drop_any();
    bool drop_array();
    bool drop_object();
    bool read_scalar(int c, Value& slot);
    bool parse_ident(const char* rest);
    bool parse_number(bool positive, Value& out);
    bool parse_str(std::string& out);
    bool parse_escape(std::string& out);
    bool decode_hex(uint16_t& out);
    bool skip_str();
    bool skip_number();

    std::string_view text_;
    size_t index_ = 0;
    int depth_left_ = kDepthLimit;
    bool first_ = true;  // the next element or member is the first of its container
    std::optional<Failure> failure_;
    // What read_value has read of the lists and objects still open.
    std::vector<Value> pending_values_;
    std::vector<Object::Member> pending_members_;
    // What the drop_ functions read into, reused.
    std::string dropped_text_;
    Value dropped_number_;
};

}  // namespace vantrel::json
