// Nodes, look-ups, decoding and the value and table builders.
#include <algorithm>

#include "toml/internal.h"
#include "util/text.h"

namespace vantrel::toml {

namespace detail {

void KeyIndex::clear() {
    slots_.clear();
    used_ = 0;
}

// The parent id is mixed into the seed, so the same key under two tables usually starts at
// different slots. Each byte is then folded in by an xor and a multiply.
uint64_t KeyIndex::hash(uint32_t parent, std::string_view key) {
    uint64_t h = 0xcbf29ce484222325ULL ^ (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ULL);
    for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
    // Mix the high bits down: the slot is taken from the low ones.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

// Linear probing over a power-of-two slot array; an empty slot ends the search. Members of all
// large tables share one index, so a hit needs both parent and key to match.
uint32_t KeyIndex::find(const Nodes& nodes, uint32_t parent, std::string_view key) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(parent, key) & mask;; i = (i + 1) & mask) {
        const uint32_t id = slots_[i];
        if (id == kNone) return kNone;
        const NodeData& n = nodes[id];
        if (n.parent == parent && n.key == key) return id;
    }
}

// Doubles the slots (64 when empty) and reinserts each stored id at its position under the new
// mask; used_ stays as it is.
void KeyIndex::grow(const Nodes& nodes) {
    Chunked<uint32_t, 14> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, kNone);
    const size_t mask = slots_.size() - 1;
    for (uint32_t id : old) {
        if (id == kNone) continue;
        size_t i = hash(nodes[id].parent, nodes[id].key) & mask;
        while (slots_[i] != kNone) i = (i + 1) & mask;
        slots_[i] = id;
    }
}

void KeyIndex::insert(const Nodes& nodes, uint32_t id) {
    // Keeps at most half the slots used, so probing always finds an empty slot. With 64 slots and
    // 32 used, the next insert first grows to 128; an empty index grows to 64.
    if ((used_ + 1) * 2 > slots_.size()) grow(nodes);
    const size_t mask = slots_.size() - 1;
    size_t i = hash(nodes[id].parent, nodes[id].key) & mask;
    while (slots_[i] != kNone) i = (i + 1) & mask;
    slots_[i] = id;
    ++used_;
}

// Appends a node as the parent's last child, so first, next and last keep members in the order
// added. Depth stops at UINT16_MAX instead of wrapping.
uint32_t Impl::add_node(uint32_t parent, std::string_view key, Type type, Form form) {
    const uint32_t id = static_cast<uint32_t>(nodes.size());
    NodeData n;
    n.type = type;
    n.form = form;
    n.parent = parent;
    n.key = key;
    n.depth = nodes[parent].depth == UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(nodes[parent].depth + 1);
    nodes.push_back(n);
    NodeData& p = nodes[parent];
    if (p.last == kNone) p.first = id;
    else nodes[p.last].next = id;
    p.last = id;
    ++p.count;
    // A table's members enter the key index only once it holds more than kSmallTable. The member
    // that crosses the limit adds all its siblings at once; each later member adds only itself.
    if (p.type == Type::Table && p.count > kSmallTable) {
        if (p.count == kSmallTable + 1) {
            for (uint32_t c = p.first; c != kNone; c = nodes[c].next) index.insert(nodes, c);
        } else {
            index.insert(nodes, id);
        }
    }
    return id;
}

}  // namespace detail

using detail::Impl;
using detail::kNone;
using detail::NodeData;

// ---- Node -----------------------------------------------------------------

Type Node::type() const { return impl_->nodes[id_].type; }
Form Node::form() const { return impl_->nodes[id_].form; }

// Only tables have members; a value or an empty Node gives an empty Node.
Node Node::find(std::string_view key) const {
    if (!is_table()) return {};
    const uint32_t c = impl_->find(id_, key);
    return c == kNone ? Node() : Node(impl_, c);
}

Node Node::find(const Path& path) const {
    Node n = *this;
    for (const std::string& k : path) {
        n = n.find(k);
        if (!n) return {};
    }
    return n;
}

std::vector<std::pair<std::string_view, Node>> Node::members() const {
    std::vector<std::pair<std::string_view, Node>> out;
    if (!*this) return out;
    for (uint32_t c = impl_->nodes[id_].first; c != kNone; c = impl_->nodes[c].next)
        out.emplace_back(impl_->nodes[c].key, Node(impl_, c));
    return out;
}

size_t Node::size() const { return *this ? impl_->nodes[id_].count : 0; }

// The raw source slice of a value, array or inline table, with quotes and escapes included; tables
// of any other form give an empty view.
std::string_view Node::text() const {
    if (!*this) return {};
    const NodeData& n = impl_->nodes[id_];
    if (n.form != Form::Value && n.form != Form::Array && n.form != Form::Inline) return {};
    return std::string_view(impl_->source).substr(n.begin, n.end - n.begin);
}

// What follows the value on its line up to trail_end, such as a comment. It is empty for
// non-values and for members of inline tables, which belong to no section.
std::string_view Node::trail() const {
    if (!*this) return {};
    const NodeData& n = impl_->nodes[id_];
    if (n.form != Form::Value && n.form != Form::Array && n.form != Form::Inline) return {};
    if (n.keyval == kNone || impl_->keyvals[n.keyval].section == kNone) return {};
    const detail::KeyVal& kv = impl_->keyvals[n.keyval];
    return std::string_view(impl_->source).substr(kv.value_end, kv.trail_end - kv.value_end);
}

std::string_view Node::key() const { return *this ? impl_->nodes[id_].key : std::string_view(); }

std::optional<std::string> Node::as_string() const {
    if (!is_string()) return std::nullopt;
    return detail::decode_string(text());
}

std::optional<int64_t> Node::as_integer() const {
    if (!*this || type() != Type::Integer) return std::nullopt;
    return detail::decode_integer(text());
}

std::optional<double> Node::as_float() const {
    if (!*this || type() != Type::Float) return std::nullopt;
    return detail::decode_float(text());
}

std::optional<bool> Node::as_bool() const {
    if (!*this || type() != Type::Boolean) return std::nullopt;
    return text() == "true";
}

// ---- keys and values --------------------------------------------------------

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    append_hex_byte(out, c, true);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

// A key stays bare only when it is non-empty and made of ASCII letters, digits, _ and -: port
// stays bare, while a.b and the empty key are quoted.
std::string key_text(std::string_view key) {
    const bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return bare ? std::string(key) : quoted(key);
}

// Keys joined by dots, each bare or quoted: a and b c give a."b c".
std::string path_text(const Path& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) out.push_back('.');
        out += key_text(path[i]);
    }
    return out;
}

// Each factory stores the TOML text of the value; written copies a node's source text unchanged.
Value Value::string(std::string_view s) { return Value(quoted(s)); }
Value Value::boolean(bool b) { return Value(b ? "true" : "false"); }
Value Value::integer(int64_t n) { return Value(std::to_string(n)); }
Value Value::written(Node node) { return Value(std::string(node.text())); }

// Goes through Table so that members are written as in any table line; an empty list gives {}.
Value Value::inline_table(const std::vector<std::pair<std::string, Value>>& members) {
    Table t;
    for (const auto& [k, v] : members) t.add(k, v);
    return Value(t.inline_text());
}

// ---- Table ------------------------------------------------------------------

Table& Table::add(std::string key, Value value) {
    lines_.push_back(Line{{std::move(key)}, value.text(), {}});
    return *this;
}

namespace {

void flatten(const Impl& d, uint32_t table, Path& prefix, std::vector<Table::Line>& out, bool keep_trail);

std::string inline_of(const std::vector<Table::Line>& lines) {
    if (lines.empty()) return "{}";
    std::string out = "{ ";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ", ";
        out += path_text(lines[i].key) + " = " + lines[i].value;
    }
    return out + " }";
}

// The inline form of one table node, without trails, since an inline table holds no comments.
std::string inline_of(const Impl& d, uint32_t table) {
    std::vector<Table::Line> lines;
    Path prefix;
    flatten(d, table, prefix, lines, false);
    return inline_of(lines);
}

// Turns a table subtree into one line per value, depth first in member order, with full dotted
// keys: a holding b holding c = 1 gives a.b.c = 1.
void flatten(const Impl& d, uint32_t table, Path& prefix, std::vector<Table::Line>& out, bool keep_trail) {
    for (uint32_t c = d.nodes[table].first; c != kNone; c = d.nodes[c].next) {
        const NodeData& n = d.nodes[c];
        prefix.emplace_back(n.key);
        switch (n.form) {
            case Form::Value:
            case Form::Array:
            case Form::Inline: {
                std::string trail;
                if (keep_trail && n.keyval != kNone) {
                    const detail::KeyVal& kv = d.keyvals[n.keyval];
                    // A trail is kept only when it holds a comment; plain trailing space is
                    // dropped.
                    if (kv.has_comment) trail = d.source.substr(kv.value_end, kv.trail_end - kv.value_end);
                }
                out.push_back(Table::Line{prefix, d.source.substr(n.begin, n.end - n.begin), std::move(trail)});
                break;
            }
            // Each element becomes an inline table, so the whole array fits on one line: [{ x = 1
            // }, { x = 2 }].
            case Form::ArrayOfTables: {
                std::string v = "[";
                for (uint32_t e = n.first; e != kNone; e = d.nodes[e].next) {
                    if (e != n.first) v += ", ";
                    v += inline_of(d, e);
                }
                out.push_back(Table::Line{prefix, v + "]", {}});
                break;
            }
            default:
                // An empty table that the text shows, such as an empty [a] section, becomes a = {}
                // so that it still exists after rewriting.
                if (n.count == 0) {
                    // An implicit table without members is a placeholder.
                    if (n.form != Form::Implicit) out.push_back(Table::Line{prefix, "{}", {}});
                } else {
                    flatten(d, c, prefix, out, keep_trail);
                }
        }
        prefix.pop_back();
    }
}

}  // namespace

Table Table::from(Node table) {
    Table t;
    if (!table.is_table()) return t;
    Path prefix;
    flatten(*table.impl_, table.id_, prefix, t.lines_, true);
    return t;
}

std::string Table::text() const {
    std::string out;
    for (const Line& l : lines_) out += path_text(l.key) + " = " + l.value + l.trail + "\n";
    return out;
}

std::string Table::inline_text() const { return inline_of(lines_); }

// ---- Document ---------------------------------------------------------------

Document::Document() : impl_(std::make_unique<Impl>()) { (void)detail::parse_source(*impl_); }
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

// A text that does not parse is never returned as a Document; parse_source's error passes up.
Result<Document> Document::parse(std::string text) {
    Document doc;
    doc.impl_->source = std::move(text);
    VT_TRY(detail::parse_source(*doc.impl_));
    return doc;
}

const std::string& Document::text() const { return impl_->source; }
// The root is node 0. A Node holds a raw pointer to impl_, which each successful edit replaces, so
// a Node must not be kept across an edit.
Node Document::root() const { return Node(impl_.get(), 0); }

}  // namespace vantrel::toml
