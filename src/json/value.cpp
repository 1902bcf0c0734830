/*
 * Keeps a JSON object's members in a vector in the order they were added and, once there are
 * kIndexFrom of them, a hash index from each name to its first position. position() answers every
 * lookup through the index when there is one and by a linear scan otherwise, and both give the
 * first member of a repeated name. Each append (set, push_back, take_read) updates or creates the
 * index in step with the vector. remove moves the last member into the gap and then patches or
 * rebuilds the index. Equality compares integers by value across kinds and objects by name
 * regardless of order.
 */
#include <functional>
#include <string_view>
#include <unordered_map>

#include "json/json.h"

namespace vantrel::json {

// ---- Object ----

namespace {

// Objects with fewer members are searched member by member.
constexpr size_t kIndexFrom = 16;

// Building and probing both use this hash, so a cached Slot::hash always matches a later lookup of
// the same name.
size_t name_hash(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

// Each name's first member, in an open-addressing table of member positions
// (linear probing, at most half full): one allocation per object, and no
// copy of the names, which stay in the members.
struct Object::Index {
    // The cached hash lets probes skip most string comparisons and lets reserve() rehash without
    // reading names; `at` is the member's position, or kEmpty when the slot is free.
    struct Slot {
        size_t hash = 0;
        size_t at = kEmpty;
    };
    // No vector of members can reach this position, so it marks free slots and is what find()
    // gives for an absent name.
    static constexpr size_t kEmpty = static_cast<size_t>(-1);

    // Its size is always a power of two (32, 64, ...), so hash & mask() is the hash modulo the
    // size.
    std::vector<Slot> slots;
    // The number of occupied slots, one per distinct name; reserve() keeps slots.size() at least
    // twice this.
    size_t used = 0;
    // Some name is given twice (a reader that keeps duplicates made it).
    bool duplicates = false;

    // `expected` sizes the table up front so that indexing the existing members does not regrow
    // it; add() marks a repeated name instead of indexing its later members.
    Index(const std::vector<Member>& members, size_t expected) {
        reserve(expected);
        for (size_t i = 0; i < members.size(); ++i) add(members, i);
    }

    size_t mask() const { return slots.size() - 1; }

    // Room for `count` names without growing.
    void reserve(size_t count) {
        // Example: count 16 needs 32 slots; count 17 doubles once to 64. The table never shrinks,
        // and when no growth is needed it returns before moving any slot.
        size_t capacity = 32;
        while (capacity < 2 * count) capacity *= 2;
        if (capacity <= slots.size()) return;
        // The new table is swapped in first, so mask() already reflects the new size while the old
        // occupied slots are reinserted by their cached hashes.
        std::vector<Slot> old(capacity);
        old.swap(slots);
        for (const Slot& s : old) {
            if (s.at == kEmpty) continue;
            size_t i = s.hash & mask();
            while (slots[i].at != kEmpty) i = (i + 1) & mask();
            slots[i] = s;
        }
    }

    // The slot holding `name`, or the empty slot where it would go.
    size_t slot_of(const std::vector<Member>& members, std::string_view name, size_t hash) const {
        // Probing ends at the first free slot, and one always exists because the table is at most
        // half full; a slot whose hash differs is passed over without comparing names.
        size_t i = hash & mask();
        while (slots[i].at != kEmpty && (slots[i].hash != hash || members[slots[i].at].first != name))
            i = (i + 1) & mask();
        return i;
    }

    size_t find(const std::vector<Member>& members, std::string_view name) const {
        return slots[slot_of(members, name, name_hash(name))].at;
    }

    // The position of the first member named `name`; a name not indexed yet
    // is indexed as the member at `at` (which may be appended just after).
    size_t first_or_add(const std::vector<Member>& members, std::string_view name, size_t at) {
        // Growth happens before probing, because a rehash would move the slot that slot_of finds.
        reserve(used + 1);
        size_t hash = name_hash(name);
        size_t i = slot_of(members, name, hash);
        if (slots[i].at != kEmpty) return slots[i].at;
        // `at` may be one past the last member; that member must be appended before the next
        // probe, since slot_of reads members[at] to compare names.
        slots[i] = Slot{hash, at};
        ++used;
        return at;
    }
    void add(const std::vector<Member>& members, size_t at) {
        // A later member of a name stays out of the table, so lookups keep finding the first, and
        // the flag tells remove() that slots can no longer be patched one at a time.
        if (first_or_add(members, members[at].first, at) != at) duplicates = true;
    }

    // Points the name's slot at another position.
    void move(const std::vector<Member>& members, std::string_view name, size_t to) {
        slots[slot_of(members, name, name_hash(name))].at = to;
    }

    // Removes the name's slot; the slots after it in its probe run move up
    // so that every name stays reachable from its home slot.
    void erase(const std::vector<Member>& members, std::string_view name) {
        // Backward-shift deletion: each later slot in the run that would become unreachable past
        // the hole is moved into it, and the hole moves to where that slot was.
        size_t hole = slot_of(members, name, name_hash(name));
        if (slots[hole].at == kEmpty) return;
        for (size_t j = (hole + 1) & mask(); slots[j].at != kEmpty; j = (j + 1) & mask()) {
            size_t home = slots[j].hash & mask();
            // Stays where it is when its home lies cyclically in (hole, j].
            bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            // Example with 32 slots: hole 30 and j 0 wrap around; a slot whose home is 31 stays,
            // while one whose home is 30 or 29 moves into the hole.
            if (!stays) {
                slots[hole] = slots[j];
                hole = j;
            }
        }
        slots[hole] = Slot{};
        --used;
    }
};

// Going through set() means a name given twice keeps its first position and takes its last value.
Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members) set(m.first, m.second);
}

// The index holds positions, not pointers, so its copy is valid for the copied vector.
Object::Object(const Object& other)
    : members_(other.members_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

// Copying into a local first leaves *this unchanged if the copy throws; the move then replaces
// members and index together.
Object& Object::operator=(const Object& other) {
    if (this != &other) {
        Object copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Object::Object() = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }

// Gives size() for a missing name.
size_t Object::position(std::string_view key) const {
    if (index_) {
        size_t at = index_->find(members_, key);
        return at == Index::kEmpty ? members_.size() : at;
    }
    for (size_t i = 0; i < members_.size(); ++i)
        if (members_[i].first == key) return i;
    return members_.size();
}

// Must follow each single append. Example: at 15 members there is no index; the 16th append builds
// it over all 16 at once with 32 slots, and later appends add only the new member.
void Object::index_appended() {
    if (index_) index_->add(members_, members_.size() - 1);
    else if (members_.size() >= kIndexFrom) index_ = std::make_unique<Index>(members_, members_.size());
}

const Value* Object::find(std::string_view key) const {
    size_t at = position(key);
    return at < members_.size() ? &members_[at].second : nullptr;
}

Value* Object::find(std::string_view key) {
    size_t at = position(key);
    return at < members_.size() ? &members_[at].second : nullptr;
}

// An existing name keeps its position and only its value is replaced.
Value& Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members_.emplace_back(std::move(key), std::move(value));
    index_appended();
    return members_.back().second;
}

// The name is not checked: a repeat is appended and flagged as a duplicate, and find() still gives
// the first.
void Object::push_back(std::string key, Value value) {
    members_.emplace_back(std::move(key), std::move(value));
    index_appended();
}

// Moves the members out of [first, last), leaving them moved-from. Creating the index before the
// loop, when the total will reach kIndexFrom, lets first_or_add look up and index each name in one
// probe.
void Object::take_read(Member* first, Member* last, bool keep_duplicates) {
    const size_t count = static_cast<size_t>(last - first);
    members_.reserve(members_.size() + count);
    if (!index_ && members_.size() + count >= kIndexFrom) index_ = std::make_unique<Index>(members_, count);
    for (Member* m = first; m != last; ++m) {
        const size_t next = members_.size();
        // `at` differs from `next` only when the name is already present, either from before or
        // from earlier in this range.
        size_t at = index_ ? index_->first_or_add(members_, m->first, next) : position(m->first);
        if (at != next) {
            if (!keep_duplicates) {
                // A name given again keeps its first place and takes the later value.
                members_[at].second = std::move(m->second);
                continue;
            }
            if (index_) index_->duplicates = true;
        }
        members_.push_back(std::move(*m));
    }
}

// Removes the first member of the name by moving the last member into its place, so member order
// is not kept.
bool Object::remove(std::string_view key) {
    size_t at = position(key);
    if (at == members_.size()) return false;
    size_t last = members_.size() - 1;
    // Erasing before moving matters: move() finds the last member's slot by its name, which stays
    // at `last` until the assignment below.
    if (index_ && !index_->duplicates) {
        index_->erase(members_, key);
        if (at != last) index_->move(members_, members_[last].first, at);
    }
    if (at != last) members_[at] = std::move(members_[last]);
    members_.pop_back();
    // Which member of a repeated name comes first may have changed.
    if (index_ && index_->duplicates) index_ = std::make_unique<Index>(members_, members_.size());
    return true;
}

std::vector<Object::Member>::iterator Object::begin() { return members_.begin(); }
std::vector<Object::Member>::iterator Object::end() { return members_.end(); }
std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }
const std::vector<Object::Member>& Object::members() const { return members_; }

// ---- Value ----

Value::Type Value::type() const {
    // Follows the order of the variant's alternatives: null, bool, Number, string, Array, and
    // Object for the last index.
    switch (v_.index()) {
        case 0: return Type::Null;
        case 1: return Type::Bool;
        case 2: return Type::Number;
        case 3: return Type::String;
        case 4: return Type::Array;
        default: return Type::Object;
    }
}

// Like the other accessors, std::get throws std::bad_variant_access when the value holds another
// type.
Value::NumberKind Value::number_kind() const { return std::get<Number>(v_).kind; }

bool Value::as_bool() const { return std::get<bool>(v_); }

uint64_t Value::as_u64() const {
    const Number& n = std::get<Number>(v_);
    switch (n.kind) {
        case NumberKind::U64: return n.u;
        // A negative I64 converts modulo 2^64, so -1 gives 18446744073709551615.
        case NumberKind::I64: return static_cast<uint64_t>(n.i);
        case NumberKind::Double: break;
    }
    // A double is truncated toward zero, so 2.9 gives 2.
    return static_cast<uint64_t>(n.d);
}

int64_t Value::as_i64() const {
    const Number& n = std::get<Number>(v_);
    switch (n.kind) {
        case NumberKind::U64: return static_cast<int64_t>(n.u);
        case NumberKind::I64: return n.i;
        case NumberKind::Double: break;
    }
    return static_cast<int64_t>(n.d);
}

double Value::as_double() const {
    const Number& n = std::get<Number>(v_);
    switch (n.kind) {
        case NumberKind::U64: return static_cast<double>(n.u);
        case NumberKind::I64: return static_cast<double>(n.i);
        case NumberKind::Double: break;
    }
    return n.d;
}

const std::string& Value::as_string() const { return std::get<std::string>(v_); }
std::string& Value::as_string() { return std::get<std::string>(v_); }
const Array& Value::as_array() const { return std::get<Array>(v_); }
Array& Value::as_array() { return std::get<Array>(v_); }
const Object& Value::as_object() const { return std::get<Object>(v_); }
Object& Value::as_object() { return std::get<Object>(v_); }

const std::string* Value::if_string() const { return std::get_if<std::string>(&v_); }
const Object* Value::if_object() const { return std::get_if<Object>(&v_); }
Object* Value::if_object() { return std::get_if<Object>(&v_); }

Value make_u64(uint64_t n) {
    Value v;
    v.v_ = Value::Number{Value::NumberKind::U64, n, 0, 0};
    return v;
}

Value make_i64(int64_t n) {
    Value v;
    v.v_ = Value::Number{Value::NumberKind::I64, 0, n, 0};
    return v;
}

namespace {

bool numbers_equal(const Value& a, const Value& b) {
    using K = Value::NumberKind;
    K ka = a.number_kind(), kb = b.number_kind();
    // A double never equals an integer, so 1.0 and 1 differ.
    if ((ka == K::Double) != (kb == K::Double)) return false;
    if (ka == K::Double) return a.as_double() == b.as_double();
    // Integers by value, whichever kind holds them.
    bool neg_a = ka == K::I64 && a.as_i64() < 0;
    bool neg_b = kb == K::I64 && b.as_i64() < 0;
    // Only an I64 can be negative, so a negative and a non-negative integer never match.
    if (neg_a != neg_b) return false;
    if (neg_a) return a.as_i64() == b.as_i64();
    // Non-negative values of either kind compare as uint64_t, so U64 5 equals I64 5.
    return a.as_u64() == b.as_u64();
}

// Above this size an object comparison indexes the other object's members.
constexpr size_t kIndexedCompare = 16;

bool objects_equal(const Object& a, const Object& b) {
    // Equal sizes plus every name of `a` found in `b` with an equal value; member order does not
    // matter.
    if (a.size() != b.size()) return false;
    if (a.size() <= kIndexedCompare) {
        for (const auto& [key, value] : a) {
            const Value* other = b.find(key);
            if (!other || !(*other == value)) return false;
        }
        return true;
    }
    // One pass over b builds the map, after which each of a's names costs one hash lookup.
    std::unordered_map<std::string_view, const Value*> index;
    index.reserve(b.size());
    for (const auto& [key, value] : b) index.emplace(key, &value);  // the first of a name, as find()
    for (const auto& [key, value] : a) {
        auto it = index.find(key);
        if (it == index.end() || !(*it->second == value)) return false;
    }
    return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Value::Type::Null: return true;
        case Value::Type::Bool: return a.as_bool() == b.as_bool();
        case Value::Type::Number: return numbers_equal(a, b);
        case Value::Type::String: return a.as_string() == b.as_string();
        // Array's own == compares element by element through this operator.
        case Value::Type::Array: return a.as_array() == b.as_array();
        case Value::Type::Object: return objects_equal(a.as_object(), b.as_object());
    }
    return false;
}

}  // namespace vantrel::json
