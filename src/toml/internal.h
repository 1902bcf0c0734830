// The index a document keeps over its text (see toml.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "toml/toml.h"

namespace vantrel::toml::detail {

inline constexpr uint32_t kNone = UINT32_MAX;

struct NodeData {
    Type type = Type::Table;
    Form form = Form::Root;
    // An implicit table that dotted keys went through: a header may no longer
    // define it.
    bool dotted_extended = false;
    uint32_t parent = kNone;
    std::string_view key;          // decoded; into the source or the key store
    uint32_t begin = 0, end = 0;   // written form of a value
    uint32_t keyval = kNone;       // the key/value that made it (values, dotted tables)
    uint32_t section = kNone;      // its section (Section and Element tables)
    uint32_t first = kNone, last = kNone, next = kNone;  // members / elements
    uint32_t count = 0;
};

// A [header] line and the lines after it up to the next header.  Section 0 is
// the top level: it has no header.
struct Section {
    uint32_t begin = 0;       // start of the header's line
    uint32_t header_end = 0;  // after the header's line ending
    uint32_t own_end = 0;     // after the line ending of its last key/value (header_end when none)
    uint32_t table = 0;
};

// One key/value, in a section or in an inline table.
struct KeyVal {
    uint32_t section = kNone;      // kNone inside an inline table
    uint32_t inline_table = kNone; // the inline table that holds it directly
    uint32_t line_begin = 0;       // start of its line (key start inside an inline table)
    uint32_t key_begin = 0;
    uint32_t value_begin = 0, value_end = 0;
    uint32_t trail_end = 0;        // end of the white space and comment after the value
    uint32_t line_end = 0;         // after the line ending (value_end inside an inline table)
    uint32_t node = kNone;         // the value
    bool has_comment = false;
};

// Members by (parent, key): open addressing over node ids.
class KeyIndex {
public:
    void clear();
    uint32_t find(const std::vector<NodeData>& nodes, uint32_t parent, std::string_view key) const;
    void insert(const std::vector<NodeData>& nodes, uint32_t id);

private:
    static uint64_t hash(uint32_t parent, std::string_view key);
    void grow(const std::vector<NodeData>& nodes);
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};

struct Impl {
    std::string source;
    std::vector<NodeData> nodes;  // [0] is the root
    std::vector<Section> sections;
    std::vector<KeyVal> keyvals;
    std::deque<std::string> key_store;  // keys that needed decoding
    KeyIndex index;
    std::vector<Path> pending;  // implicit tables not shown yet

    uint32_t find(uint32_t parent, std::string_view key) const { return index.find(nodes, parent, key); }
    // Appends a member (or an element when key is empty) to `parent`.
    uint32_t add_node(uint32_t parent, std::string_view key, Type type, Form form);
};

// Parses `impl.source` into the index; the error is the final text.
Result<void> parse_source(Impl& impl);

// Decoding of values already checked by the parser.
std::string decode_string(std::string_view written);
int64_t decode_integer(std::string_view written);
double decode_float(std::string_view written);

}  // namespace vantrel::toml::detail
