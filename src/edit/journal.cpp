/*
 * Compares and indexes the records of the change journal, and keeps a Log consistent as edits are
 * recorded. Targets are compared by kind and fields, with file paths compared component by
 * component through Components, and record_key turns the same idea of sameness into one text.
 * record_change and record_ahead add a record or update the first record of a client and target,
 * and record_ahead also adds steps to in_flight for writes that are about to happen. JournalView
 * lays the steps after the changes and gives each change that a step starts from the step's former
 * value. journal_digest hashes that view as it would be printed.
 */
#include "edit/journal.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vantrel {

namespace {

// A path's components in order: the root, then "." (only where a relative
// path starts with it), ".." and names; empty components and other "." are
// dropped.
class Components {
public:
    // A leading '/' is given first as the root, and root_ is cleared once it has been given.
    explicit Components(std::string_view p) : p_(p), root_(!p.empty() && p[0] == '/') {}

    bool next(std::string_view& part) {
        if (root_) {
            root_ = false;
            part = "/";
            return true;
        }
        // Each piece runs from start_ to the next '/' or the end, and start_ passes size() after
        // the last piece, which ends the loop. Only a piece at the very start of the text counts
        // as first, so in "/./a" the "." follows an empty first piece and is dropped, giving "/",
        // "a". For "a//b/./c/" the parts are a, b, c; for "./a" they are ".", a. ".." is kept as
        // it stands.
        while (start_ <= p_.size()) {
            const size_t end = std::min(p_.find('/', start_), p_.size());
            const std::string_view piece = p_.substr(start_, end - start_);
            const bool first = start_ == 0;
            start_ = end + 1;
            if (!piece.empty() && (piece != "." || first)) {
                part = piece;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view p_;
    size_t start_ = 0;
    bool root_;
};

// The type and number kind go in before the value, so 1 as U64, I64 and Double all differ, and a
// double goes in as its raw bits, so 0.0 and -0.0 differ. Arrays and objects go in with their size
// first, objects in their stored order.
void add_value(Digest& d, const json::Value& v) {
    using Type = json::Value::Type;
    d.add(static_cast<uint64_t>(v.type()));
    switch (v.type()) {
        case Type::Null: break;
        case Type::Bool: d.add(uint64_t{v.as_bool()}); break;
        case Type::Number:
            d.add(static_cast<uint64_t>(v.number_kind()));
            switch (v.number_kind()) {
                case json::Value::NumberKind::U64: d.add(v.as_u64()); break;
                case json::Value::NumberKind::I64: d.add(static_cast<uint64_t>(v.as_i64())); break;
                case json::Value::NumberKind::Double: {
                    const double x = v.as_double();
                    uint64_t bits;
                    std::memcpy(&bits, &x, sizeof bits);
                    d.add(bits);
                    break;
                }
            }
            break;
        case Type::String: d.add(v.as_string()); break;
        case Type::Array:
            d.add(static_cast<uint64_t>(v.as_array().size()));
            for (const json::Value& item : v.as_array()) add_value(d, item);
            break;
        case Type::Object:
            d.add(static_cast<uint64_t>(v.as_object().size()));
            for (const auto& [key, value] : v.as_object()) {
                d.add(key);
                add_value(d, value);
            }
            break;
    }
}

// The presence flag goes in first, so an absent value differs from every value, JSON null
// included.
void add_optional(Digest& d, const std::optional<json::Value>& v) {
    d.add(uint64_t{v.has_value()});
    if (v) add_value(d, *v);
}

void add_texts(Digest& d, const std::vector<std::string>& texts) {
    d.add(static_cast<uint64_t>(texts.size()));
    for (const std::string& t : texts) d.add(t);
}

// The empty step list that a view without steps refers to; it has static storage because the view
// keeps only a reference.
const std::vector<Change> kNoSteps;

}  // namespace

const char* target_kind(const Target& t) { return kTargetKinds[t.index()].data(); }

// Paths are not normalised beyond Components: "a//b/" equals "a/b", but "./a" differs from "a",
// and "a/../b" differs from "b". Both sequences must end together, so a path is never equal to its
// prefix.
bool path_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    Components x(a), y(b);
    std::string_view px, py;
    for (;;) {
        const bool more_x = x.next(px), more_y = y.next(py);
        if (more_x != more_y) return false;
        if (!more_x) return true;
        if (px != py) return false;
    }
}

// Registry and Manual texts compare byte for byte. Every kind with a file compares it with
// path_equal, and the three file-and-path kinds also need equal path lists.
bool targets_equal(const Target& a, const Target& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, target::Registry>) {
                return x.key == y.key && x.name == y.name;
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                return x.note == y.note;
            } else if constexpr (std::is_same_v<T, target::File>) {
                return path_equal(x.file, y.file);
            } else {
                return path_equal(x.file, y.file) && x.path == y.path;
            }
        },
        a);
}

// Only the first matching record is updated, and it keeps its previous, so the value from before
// the system's first edit stays. A new record takes the given previous.
void record_change(Log& log, std::string_view client, Target target, std::optional<json::Value> previous,
                   std::optional<json::Value> applied) {
    for (Change& c : log.changes) {
        if (c.client == client && targets_equal(c.target, target)) {
            c.applied = std::move(applied);
            return;
        }
    }
    log.changes.push_back(Change{std::string(client), std::move(target), std::move(previous), std::move(applied)});
}

std::vector<Change> changes_of(const Log& log, std::string_view client) {
    std::vector<Change> out;
    for (const Change& c : log.changes)
        if (c.client == client) out.push_back(c);
    return out;
}

// The pointer is into log.changes and stops being valid once a record is added or removed.
Change* find_change(Log& log, std::string_view client, const Target& target) {
    for (Change& c : log.changes)
        if (c.client == client && targets_equal(c.target, target)) return &c;
    return nullptr;
}

void record_ahead(Log& log, std::string_view client, Target target, std::optional<json::Value> current,
                  std::optional<json::Value> applied) {
    auto same = [&](const Change& c) { return c.client == client && targets_equal(c.target, target); };
    auto first = std::find_if(log.changes.begin(), log.changes.end(), same);
    if (first == log.changes.end()) {
        log.changes.push_back(Change{std::string(client), std::move(target), std::move(current), std::move(applied)});
        return;
    }
    // Erasing only after first leaves first valid.
    log.changes.erase(std::remove_if(std::next(first), log.changes.end(), same), log.changes.end());
    // A step is needed only when the file holds neither the record's previous nor the new value.
    // Example: a record from A to B with the file at B, now written to C. B is neither A nor C, so
    // a step from B to C is added and the record becomes A to C.
    if (current != first->previous && current != applied) {
        auto step = std::find_if(log.in_flight.begin(), log.in_flight.end(), same);
        if (step != log.in_flight.end()) step->applied = applied;  // the file still holds the step's former value
        else log.in_flight.push_back(Change{std::string(client), target, std::move(current), applied});
    }
    // `applied` is moved only here, after the step has taken its copy.
    first->applied = std::move(applied);
}

// Parts are separated by 0x1f and each path component ends with a NUL, so paths that path_equal
// treats as one give the same key. For example, "a//b" and "a/b/" both give a, NUL, b, NUL. JSON
// path elements go in as plain parts.
std::string record_key(const Change& c) {
    std::string key = c.client;
    key += '\x1f';
    key += target_kind(c.target);
    auto add = [&key](std::string_view part) {
        key += '\x1f';
        key += part;
    };
    auto add_path = [&](std::string_view file) {
        key += '\x1f';
        Components parts(file);
        for (std::string_view part; parts.next(part);) {
            key += part;
            key += '\0';
        }
    };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, target::Registry>) {
                add(t.key);
                add(t.name);
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                add(t.note);
            } else if constexpr (std::is_same_v<T, target::File>) {
                add_path(t.file);
            } else {
                add_path(t.file);
                for (const std::string& p : t.path) add(p);
            }
        },
        c.target);
    return key;
}

JournalView::JournalView(const std::vector<Change>& changes) : JournalView(changes, kNoSteps) {}

JournalView::JournalView(const std::vector<Change>& changes, const std::vector<Change>& steps)
    : changes_(changes), steps_(steps) {
    // Each step is tied to the first change of its client and target, and a later step for the
    // same change replaces the earlier one, so the last of several wins. A step with no such
    // change is tied to none. starts_ points into `steps`, so neither list may change while the
    // view is in use.
    for (const Change& step : steps) {
        for (size_t i = 0; i < changes.size(); ++i) {
            const Change& c = changes[i];
            if (c.client != step.client || !targets_equal(c.target, step.target)) continue;
            auto same = std::find_if(starts_.begin(), starts_.end(), [&](const auto& s) { return s.first == i; });
            if (same != starts_.end()) same->second = &step;
            else starts_.emplace_back(i, &step);
            break;
        }
    }
}

// Indexes in starts_ are always below the number of changes, so a step returns its own applied. A
// change that a step starts from returns that step's previous, the value the file holds before the
// write.
const std::optional<json::Value>& JournalView::applied(size_t i) const {
    for (const auto& [index, step] : starts_)
        if (index == i) return step->previous;
    return at(i).applied;
}

// Each record feeds what print_journal writes: the client, the kind index, the target's texts as
// raw bytes, previous, the view's applied and the mode. File paths go in as written, not as
// components, because the printed text keeps them as written. Counts and presence flags go in
// before the variable parts.
Digest::Value journal_digest(const JournalView& journal) {
    Digest d;
    d.add(static_cast<uint64_t>(journal.size()));
    for (size_t i = 0; i < journal.size(); ++i) {
        const Change& c = journal.at(i);
        d.add(c.client);
        d.add(static_cast<uint64_t>(c.target.index()));
        std::visit(
            [&](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, target::Registry>) {
                    d.add(t.key);
                    d.add(t.name);
                } else if constexpr (std::is_same_v<T, target::Manual>) {
                    d.add(t.note);
                } else if constexpr (std::is_same_v<T, target::File>) {
                    d.add(t.file);
                } else {
                    d.add(t.file);
                    add_texts(d, t.path);
                }
            },
            c.target);
        add_optional(d, c.previous);
        add_optional(d, journal.applied(i));
        d.add(uint64_t{c.mode.has_value()});
        if (c.mode) d.add(uint64_t{*c.mode});
    }
    return d.value();
}

}  // namespace vantrel
