// The index a document keeps over its text (see toml.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "toml/toml.h"

namespace vantrel::toml::detail {

inline constexpr uint32_t kNone = UINT32_MAX;

// A growing array kept in blocks of 2^Bits elements.  Small blocks come from
// the ordinary heap, where one large array would be mapped afresh (and fault
// in page by page) every time; the blocks of a dropped array wait in a small
// pool for the next document, so reading config.toml again costs no fresh
// memory.
template <class T, unsigned Bits>
class Chunked {
public:
    static constexpr size_t kBlock = size_t{1} << Bits;

    Chunked() = default;
    Chunked(Chunked&& o) noexcept : blocks_(std::move(o.blocks_)), size_(o.size_) { o.size_ = 0; }
    Chunked& operator=(Chunked&& o) noexcept {
        if (this != &o) {
            give_back();
            blocks_ = std::move(o.blocks_);
            size_ = o.size_;
            o.size_ = 0;
        }
        return *this;
    }
    ~Chunked() { give_back(); }

    T& operator[](size_t i) { return blocks_[i >> Bits][i & (kBlock - 1)]; }
    const T& operator[](size_t i) const { return blocks_[i >> Bits][i & (kBlock - 1)]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& back() { return (*this)[size_ - 1]; }
    void push_back(const T& v) {
        if ((size_ & (kBlock - 1)) == 0 && (size_ >> Bits) == blocks_.size()) blocks_.push_back(take());
        (*this)[size_++] = v;
    }
    T& emplace_back() {
        push_back(T{});
        return back();
    }
    void clear() {
        give_back();
        size_ = 0;
    }
    // n copies of `v`.
    void assign(size_t n, const T& v) {
        clear();
        for (size_t i = 0; i < n; ++i) push_back(v);
    }

    class const_iterator {
    public:
        const_iterator(const Chunked* c, size_t i) : c_(c), i_(i) {}
        const T& operator*() const { return (*c_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const Chunked* c_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    // Blocks kept for reuse, per element type: enough for a document of a
    // few hundred kilobytes.  None under AddressSanitizer, which can only
    // catch a stale use of memory that was really freed.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr size_t kPoolBlocks = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr size_t kPoolBlocks = 0;
#else
    static constexpr size_t kPoolBlocks = 16;
#endif
#else
    static constexpr size_t kPoolBlocks = 16;
#endif
    struct Pool {
        std::mutex mutex;
        std::vector<std::unique_ptr<T[]>> blocks;
    };
    static Pool& pool() {
        static Pool p;
        return p;
    }
    static std::unique_ptr<T[]> take() {
        Pool& p = pool();
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if (!p.blocks.empty()) {
                std::unique_ptr<T[]> b = std::move(p.blocks.back());
                p.blocks.pop_back();
                return b;
            }
        }
        return std::unique_ptr<T[]>(new T[kBlock]);
    }
    void give_back() {
        if (blocks_.empty()) return;
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        for (auto& b : blocks_)
            if (p.blocks.size() < kPoolBlocks) p.blocks.push_back(std::move(b));
        blocks_.clear();
    }

    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

struct NodeData {
    Type type = Type::Table;
    Form form = Form::Root;
    uint16_t depth = 0;            // keys and elements from the top (saturating)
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

using Nodes = Chunked<NodeData, 10>;

// Members of the larger tables by (parent, key): open addressing over node ids.
class KeyIndex {
public:
    void clear();
    uint32_t find(const Nodes& nodes, uint32_t parent, std::string_view key) const;
    void insert(const Nodes& nodes, uint32_t id);

private:
    static uint64_t hash(uint32_t parent, std::string_view key);
    void grow(const Nodes& nodes);
    Chunked<uint32_t, 14> slots_;
    size_t used_ = 0;
};

struct Impl {
    std::string source;
    Nodes nodes;  // [0] is the root
    std::vector<Section> sections;
    Chunked<KeyVal, 10> keyvals;
    std::deque<std::string> key_store;  // keys that needed decoding
    KeyIndex index;
    std::vector<Path> pending;  // implicit tables not shown yet

    // Small tables are searched member by member; the members of larger
    // ones are in the index.
    static constexpr uint32_t kSmallTable = 8;
    uint32_t find(uint32_t parent, std::string_view key) const {
        const NodeData& p = nodes[parent];
        if (p.count > kSmallTable) return index.find(nodes, parent, key);
        for (uint32_t c = p.first; c != kNone; c = nodes[c].next)
            if (nodes[c].key == key) return c;
        return kNone;
    }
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
