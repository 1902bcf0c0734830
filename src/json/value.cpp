#include <functional>
#include <string_view>
#include <unordered_map>

#include "json/json.h"

namespace vantrel::json {

// ---- Object ----

namespace {

// Objects with fewer members are searched member by member.
constexpr size_t kIndexFrom = 16;

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

struct Object::Index {
    // Each name's first member.
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> first;
    // Some name is given twice (a reader that keeps duplicates made it).
    bool duplicates = false;

    explicit Index(const std::vector<Member>& members) {
        first.reserve(members.size());
        for (size_t i = 0; i < members.size(); ++i) add(members[i].first, i);
    }
    void add(const std::string& name, size_t at) {
        if (!first.try_emplace(name, at).second) duplicates = true;
    }
};

Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members) set(m.first, m.second);
}

Object::Object(const Object& other)
    : members_(other.members_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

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

size_t Object::position(std::string_view key) const {
    if (index_) {
        auto it = index_->first.find(key);
        return it == index_->first.end() ? members_.size() : it->second;
    }
    for (size_t i = 0; i < members_.size(); ++i)
        if (members_[i].first == key) return i;
    return members_.size();
}

void Object::index_appended() {
    if (index_) index_->add(members_.back().first, members_.size() - 1);
    else if (members_.size() >= kIndexFrom) index_ = std::make_unique<Index>(members_);
}

const Value* Object::find(std::string_view key) const {
    size_t at = position(key);
    return at < members_.size() ? &members_[at].second : nullptr;
}

Value* Object::find(std::string_view key) {
    size_t at = position(key);
    return at < members_.size() ? &members_[at].second : nullptr;
}

Value& Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members_.emplace_back(std::move(key), std::move(value));
    index_appended();
    return members_.back().second;
}

void Object::push_back(std::string key, Value value) {
    members_.emplace_back(std::move(key), std::move(value));
    index_appended();
}

bool Object::remove(std::string_view key) {
    size_t at = position(key);
    if (at == members_.size()) return false;
    size_t last = members_.size() - 1;
    if (index_ && !index_->duplicates) index_->first.erase(index_->first.find(key));
    if (at != last) members_[at] = std::move(members_[last]);
    members_.pop_back();
    if (index_) {
        if (index_->duplicates) {
            // Which member of a repeated name comes first may have changed.
            index_ = std::make_unique<Index>(members_);
        } else if (at != last) {
            index_->first.find(members_[at].first)->second = at;
        }
    }
    return true;
}

std::vector<Object::Member>::iterator Object::begin() { return members_.begin(); }
std::vector<Object::Member>::iterator Object::end() { return members_.end(); }
std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }
const std::vector<Object::Member>& Object::members() const { return members_; }

// ---- Value ----

Value::Type Value::type() const {
    switch (v_.index()) {
        case 0: return Type::Null;
        case 1: return Type::Bool;
        case 2: return Type::Number;
        case 3: return Type::String;
        case 4: return Type::Array;
        default: return Type::Object;
    }
}

Value::NumberKind Value::number_kind() const { return std::get<Number>(v_).kind; }

bool Value::as_bool() const { return std::get<bool>(v_); }

uint64_t Value::as_u64() const {
    const Number& n = std::get<Number>(v_);
    switch (n.kind) {
        case NumberKind::U64: return n.u;
        case NumberKind::I64: return static_cast<uint64_t>(n.i);
        case NumberKind::Double: break;
    }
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
    if ((ka == K::Double) != (kb == K::Double)) return false;
    if (ka == K::Double) return a.as_double() == b.as_double();
    // Integers by value, whichever kind holds them.
    bool neg_a = ka == K::I64 && a.as_i64() < 0;
    bool neg_b = kb == K::I64 && b.as_i64() < 0;
    if (neg_a != neg_b) return false;
    if (neg_a) return a.as_i64() == b.as_i64();
    return a.as_u64() == b.as_u64();
}

// Above this size an object comparison indexes the other object's members.
constexpr size_t kIndexedCompare = 16;

bool objects_equal(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    if (a.size() <= kIndexedCompare) {
        for (const auto& [key, value] : a) {
            const Value* other = b.find(key);
            if (!other || !(*other == value)) return false;
        }
        return true;
    }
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
        case Value::Type::Array: return a.as_array() == b.as_array();
        case Value::Type::Object: return objects_equal(a.as_object(), b.as_object());
    }
    return false;
}

}  // namespace vantrel::json
