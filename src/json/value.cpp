#include <string_view>
#include <unordered_map>

#include "json/json.h"

namespace vantrel::json {

// ---- Object ----

Object::Object(std::initializer_list<Member> members) {
    for (const Member& m : members) set(m.first, m.second);
}

size_t Object::size() const { return members_.size(); }
bool Object::empty() const { return members_.empty(); }

const Value* Object::find(std::string_view key) const {
    for (const Member& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (Member& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value& Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

void Object::push_back(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

bool Object::remove(std::string_view key) {
    for (size_t i = 0; i < members_.size(); ++i) {
        if (members_[i].first != key) continue;
        if (i + 1 != members_.size()) members_[i] = std::move(members_.back());
        members_.pop_back();
        return true;
    }
    return false;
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
