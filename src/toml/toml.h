// A TOML 1.0.0 document that can be edited without disturbing what the edit
// does not touch.
//
// Design: a document is its source text plus an index built over it in one
// pass (nodes with byte spans into the text, the table sections and the
// key/value lines).  Printing gives the text itself, so an unchanged document
// prints back byte for byte.  An edit is a set of splices computed from the
// index (replace this value's span, remove these lines, insert this block
// here); the spliced text is parsed again and only becomes the document when
// it parses, so an edit can never leave invalid TOML behind.  Everything an
// edit does not splice keeps its bytes: comments, blank lines, key order,
// quoting, white space, line endings, the written form of every value.
//
// Formatting of what an edit writes:
// - new lines end with the document's line ending (CRLF when its first line
//   ends with CRLF, else LF); a document without a final line ending still
//   has none after the edit;
// - keys are written bare where TOML allows, else as basic strings;
// - a replaced value keeps its place and whatever follows it on its line;
// - a new top-level key goes after the last top-level key, ahead of the first
//   section, without a blank line (with no top-level keys: ahead of the
//   comment lines that lead into the first section, followed by a blank line);
// - a new key of a table with a section goes after the section's last key;
//   of a table built by dotted keys, after its last dotted line, with the same
//   dotted prefix; of an implicit table, into a new section for that table
//   just ahead of its first sub-table;
// - a new table goes into a section of its own: a top-level table, or one
//   whose parent the file does not show yet, at the end of the file (after
//   its last line that is not blank); any other after the last section that
//   holds something of its parent.  It brings at most one blank line, the one
//   a removal takes away again: when a blank line follows the place, the
//   section goes after that blank line and gets one of its own after it; at
//   the end of the file, one before it; where the next line follows without
//   a gap, none; with nothing before it, it opens the file, followed by one;
// - a table put where a table of sections was (or an implicit table, or an
//   array of tables) replaces those sections in place; a table put where a
//   value or a dotted table was becomes a section right after the section that
//   held it;
// - removing the last top-level key of a file that has sections also
//   removes one blank line right after it (the one such a key is added with);
// - removing a section removes its header and its lines up to its last key,
//   then one blank line after it (at the end of the file, one before it; a
//   file left with blank lines only loses them all); comment lines after its
//   last key stay, so that adding a table and removing it again gives the
//   text back byte for byte;
// - inside inline tables members are separated by ", ".
//
// Snapshot of a table (`Table::from`, printed by `Table::text`): one line per
// member, `key = value` with the value in its written form and the comment
// that follows it on its line.  A member that is itself a table (a section,
// an implicit table or a dotted table) is flattened into dotted lines, one
// per leaf (`sub.key = value`), which read back as the same table; an empty
// table reads `key = {}`; an array of tables is written as an array of inline
// tables (comments inside it cannot be kept); implicit tables that have no
// members yet (placeholders made by `add_implicit_table`) are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vantrel::toml {

// Keys from the top level down to a member.
using Path = std::vector<std::string>;

enum class Type : uint8_t {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    Table,
};

// How a table or array is written.
enum class Form : uint8_t {
    Value,         // a scalar value
    Root,          // the top level
    Section,       // a table with a [header] of its own
    Implicit,      // a table that only its sub-tables' headers (or nothing yet) show
    Dotted,        // a table built by dotted keys
    Inline,        // an inline table { ... }
    Element,       // one [[element]] of an array of tables
    Array,         // an array [ ... ]
    ArrayOfTables, // [[name]] sections
};

namespace detail {
struct Impl;
}

// A view of one node of a document.  It stays valid until the document is
// changed or destroyed.  A default view (or a failed look-up) is empty.
class Node {
public:
    Node() = default;

    explicit operator bool() const { return impl_ != nullptr; }
    Type type() const;
    Form form() const;
    bool is_table() const { return *this && type() == Type::Table; }  // any table, inline ones too
    bool is_inline_table() const { return *this && form() == Form::Inline; }
    bool is_array() const { return *this && type() == Type::Array; }
    bool is_string() const { return *this && type() == Type::String; }

    // The member `key` of a table, or an empty view.
    Node find(std::string_view key) const;
    // The member reached through `path` (tables only), or an empty view.
    Node find(const Path& path) const;

    // Members of a table in the order they were defined; elements of an
    // array.  Elements have empty keys.
    std::vector<std::pair<std::string_view, Node>> members() const;
    size_t size() const;

    // Decoded scalars; nullopt when the node is of another type.
    std::optional<std::string> as_string() const;
    std::optional<int64_t> as_integer() const;
    std::optional<double> as_float() const;
    std::optional<bool> as_bool() const;

    // The written form of a value (scalars, arrays, inline tables); empty for
    // other tables.
    std::string_view text() const;
    // The white space and comment after a value on its line (values written
    // on a line of their own), else empty.
    std::string_view trail() const;
    // The key of this node in its parent (decoded).
    std::string_view key() const;

private:
    friend class Document;
    friend class Table;
    Node(const detail::Impl* impl, uint32_t id) : impl_(impl), id_(id) {}
    const detail::Impl* impl_ = nullptr;
    uint32_t id_ = 0;
};

// A value to write: its TOML text.
class Value {
public:
    // A basic string in double quotes, escaped as TOML requires.
    static Value string(std::string_view s);
    static Value boolean(bool b);
    static Value integer(int64_t n);
    // An inline table; members in the given order.
    static Value inline_table(const std::vector<std::pair<std::string, Value>>& members);
    // A value exactly as written in `node` (scalars, arrays, inline tables).
    static Value written(Node node);

    const std::string& text() const { return text_; }

private:
    explicit Value(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// A table to write: member lines in order.
class Table {
public:
    struct Line {
        Path key;           // relative to the table; more than one key for a flattened sub-table
        std::string value;  // written form
        std::string trail;  // white space and comment after the value on its line, or empty
    };

    Table() = default;
    Table& add(std::string key, Value value);

    // The snapshot of a table node (see above).
    static Table from(Node table);

    const std::vector<Line>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }
    // The members printed as a document of their own: one "key = value" line
    // per line, each ending with a line feed.
    std::string text() const;
    // The members as an inline table: "{ a = 1, b = 2 }", "{}" when empty.
    std::string inline_text() const;

private:
    std::vector<Line> lines_;
};

class Document {
public:
    // An empty document.
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    // Parses TOML 1.0.0.  The error is a leaf whose text reads
    // "{description} at line {line}, column {column}" (both from 1; the
    // column counts characters).  Keys, tables, arrays and inline tables
    // nested more than 256 levels deep are refused, so that nothing that
    // walks a document can run out of stack.
    static Result<Document> parse(std::string text);

    // The document as text.
    const std::string& text() const;
    Node root() const;
    Node find(const Path& path) const { return root().find(path); }

    // Sets the value at `path`: an existing value is replaced in its place
    // (what follows it on its line stays), an existing table of that name is
    // removed and the value written as a new key, followed by `trail` (white
    // space and a comment) when given.  The parent (every key of `path` but
    // the last) must be a table.
    Result<void> set(const Path& path, const Value& value, std::string_view trail = {});
    // Puts `table` at `path` as a table: replaces a former member whole (its
    // members, sub-tables and comments included) or adds a new member after
    // the existing ones.  Inside an inline table it is written inline.
    Result<void> set_table(const Path& path, const Table& table);
    // Puts `text`, the [header] sections of the member at `path` as written
    // (`sections_text`), in the place of that member as set_table would.
    Result<void> set_sections(const Path& path, const std::string& text);
    // The sections that write the member at `path` (tables, arrays of
    // tables): each header with its lines up to its last key, as written,
    // in file order; empty when none.
    std::string sections_text(const Path& path) const;
    // Creates an empty table that prints nothing until a member is added; a
    // sub-table added to it shows only the sub-table's section.
    Result<void> add_implicit_table(const Path& path);
    // Removes the member at `path` with everything that belongs to it;
    // nothing happens when it is missing.
    Result<void> remove(const Path& path);

private:
    std::unique_ptr<detail::Impl> impl_;
};

// A key in its plain form: bare when TOML allows, else a basic string.
std::string key_text(std::string_view key);
// Keys in plain form joined by '.'.
std::string path_text(const Path& path);
// `s` as a TOML basic string, quotes included.
std::string quoted(std::string_view s);

}  // namespace vantrel::toml
