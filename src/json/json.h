// Our own JSON: values whose objects keep member order, a strict reader with
// exact error texts and positions, and the pretty and compact writers whose
// byte-for-byte output the stored files and the panel rely on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace vantrel::json {

class Value;
class Reader;

using Array = std::vector<Value>;

// An object: members in the order in which they were read or added.  A
// large object keeps an index of its member names, so that finding, setting
// and removing a member cost the same however many members it has; its keys
// are therefore not to be changed through the iterators.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    Object();
    Object(std::initializer_list<Member> members);
    Object(const Object& other);
    Object& operator=(const Object& other);
    Object(Object&&) noexcept;
    Object& operator=(Object&&) noexcept;
    ~Object();

    size_t size() const;
    bool empty() const;

    // The first member of that name, or nullptr.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Replaces the value of an existing member in its place, or appends a
    // new member at the end.  Returns the stored value.
    Value& set(std::string key, Value value);
    // Appends without looking for an existing member (the reader uses it).
    void push_back(std::string key, Value value);

    // Removes the member; the object's last member moves into its place.
    // Returns false when there was no such member.
    bool remove(std::string_view key);

    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    const std::vector<Member>& members() const;

private:
    friend class Reader;
    struct Index;
    size_t position(std::string_view key) const;
    void index_appended();
    // Appends the members as read, moving them out of [first, last): a name
    // given twice keeps its first place and takes its last value, unless
    // all are kept.
    void take_read(Member* first, Member* last, bool keep_duplicates);

    std::vector<Member> members_;
    // Built once the object grows past a few members; null until then.
    std::unique_ptr<Index> index_;
};

class Value {
public:
    // The enumerators are only ever named through Type::, so Array and
    // Object hide nothing; g++ warns about them all the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
    enum class Type { Null, Bool, Number, String, Array, Object };
#pragma GCC diagnostic pop
    // How a number is held: as read (or as constructed).
    enum class NumberKind { U64, I64, Double };

    Value() {}  // null (not defaulted: clang then takes Value for not default-constructible)
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int n) : v_(signed_number(n)) {}
    Value(long n) : v_(signed_number(n)) {}
    Value(long long n) : v_(signed_number(n)) {}
    Value(unsigned n) : v_(Number{NumberKind::U64, n, 0, 0}) {}
    Value(unsigned long n) : v_(Number{NumberKind::U64, n, 0, 0}) {}
    Value(unsigned long long n) : v_(Number{NumberKind::U64, n, 0, 0}) {}
    Value(double d) : v_(Number{NumberKind::Double, 0, 0, d}) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    Type type() const;
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::Number; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Non-negative integers are held as U64, negative ones as I64.
    NumberKind number_kind() const;  // only for numbers
    bool is_integer() const { return is_number() && number_kind() != NumberKind::Double; }

    bool as_bool() const;
    uint64_t as_u64() const;  // NumberKind::U64
    int64_t as_i64() const;   // NumberKind::I64
    double as_double() const; // any number, converted
    const std::string& as_string() const;
    std::string& as_string();
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // The string, or nullptr when this is not a string.
    const std::string* if_string() const;
    const Object* if_object() const;
    Object* if_object();

    // JSON equality: objects compare regardless of member order; numbers
    // compare by value within the integers, and an integer never equals a
    // floating-point number.
    friend bool operator==(const Value& a, const Value& b);

private:
    struct Number {
        NumberKind kind;
        uint64_t u;
        int64_t i;
        double d;
    };
    static Number signed_number(long long n) {
        if (n < 0) return Number{NumberKind::I64, 0, static_cast<int64_t>(n), 0};
        return Number{NumberKind::U64, static_cast<uint64_t>(n), 0, 0};
    }
    friend Value make_u64(uint64_t);
    friend Value make_i64(int64_t);
    friend class Reader;  // builds values in place
    std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_{nullptr};
};

// Integers of the two kinds (the constructors above pick by sign).
Value make_u64(uint64_t n);
Value make_i64(int64_t n);

// Where a reader error happened: line from 1; column counts the bytes since
// the last line feed up to the point where reading stopped (0 at the start
// of a line).
struct ReadError {
    std::string message;
    size_t line = 0;
    size_t column = 0;
    // "{message} at line {line} column {column}"
    std::string text() const;
};

// Reads one JSON value (RFC 8259, strict); white space (space, tab, line
// feed, carriage return) may surround it, nothing else may follow it.
// Arrays and objects nested 128 or more levels deep are refused.  The error
// is a leaf Error whose text is ReadError::text().
// Numbers: a non-negative integer that fits 64 bits reads as U64, a negative
// one that fits as I64, any other number (a fraction, an exponent, a longer
// integer, -0) as the nearest double; one beyond the double range is an
// error.  A member given twice in one object keeps its first place and takes
// its last value.  Strings must be valid UTF-8.  Record readers that need
// more (duplicate members, the exact place of a wrong type) use json/reader.h.
Result<Value> parse(std::string_view text);
// The same with the structured error.
std::variant<Value, ReadError> parse_detailed(std::string_view text);
// parse, for a reader that looks at a few members of a large object: when
// the text holds an object, only its members named in `keys` are kept (each
// as parse gives it); the others are read and checked exactly as parse
// reads them, and dropped as they are read.  Any other value is read whole.
// The errors are those of parse.
Result<Value> parse_members(std::string_view text, std::initializer_list<std::string_view> keys);

// Pretty form: two spaces per level, one member or element per line, ": "
// after a key, empty containers as [] and {}; no final line feed.
std::string to_pretty(const Value& value);
// Compact form: no white space at all.
std::string to_compact(const Value& value);
// Appends the pretty form of `value` standing at nesting level `level` (its
// inner lines indented two spaces more for each level), for a writer that
// prints a document piece by piece: to_pretty is level 0.
void append_pretty(std::string& out, const Value& value, int level);
void append_pretty(std::string& out, const Object& object, int level);

// Appends `s` as a JSON string (quotes included): short escapes for the
// quotation mark, reverse solidus, \b \f \n \r \t; \u00XX (lower-case hex)
// for other control characters; everything else unescaped UTF-8.  Bytes that
// are not valid UTF-8 are written as U+FFFD, so the output always reads back.
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// A double as the writers print it: the shortest digits that read back to
// the same double, always with a fractional part or an exponent, exponent
// without '+': 5.0, 0.1, 1e16, 1.25e-7, -0.0.  NaN and infinities, which
// JSON cannot hold, give "null".
std::string format_double(double d);

}  // namespace vantrel::json
