/*
 * Reads a command's typed arguments out of the JSON value the page sent. It also turns a missing
 * or wrongly typed member into an error that names the command, the argument, the wanted type and
 * what was found. string, boolean and optional_boolean each look the member up through member,
 * which yields null when the value is not an object, and then check its JSON type. A mismatch goes
 * to rejection, which uses found_text to describe the value it found.
 */
#include "commands/args.h"

namespace vantrel::app {

namespace {

const char* found_text(const json::Value* value) {
    if (!value) return "missing";
    switch (value->type()) {
        case json::Value::Type::Null: return "null";
        case json::Value::Type::Bool: return "a boolean";
        case json::Value::Type::Number: return "a number";
        case json::Value::Type::String: return "a string";
        case json::Value::Type::Array: return "a list";
        case json::Value::Type::Object: return "an object";
    }
    // Reached only if type() returns a value outside the listed enumerators; it then reads as if
    // nothing were there.
    return "missing";
}

}  // namespace

Result<std::string> Args::string(std::string_view name) const {
    const json::Value* value = member(name);
    // A null member counts as the wrong type here, so the text says "(it is null)" rather than
    // "missing".
    if (!value || !value->is_string()) return rejection(name, "a string", value);
    return value->as_string();
}

Result<bool> Args::boolean(std::string_view name) const {
    const json::Value* value = member(name);
    if (!value || !value->is_bool()) return rejection(name, "a boolean", value);
    return value->as_bool();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view name) const {
    const json::Value* value = member(name);
    // Unlike boolean, a null member means the argument was not given, the same as a missing one.
    if (!value || value->is_null()) return std::optional<bool>();
    if (!value->is_bool()) return rejection(name, "a boolean", value);
    return std::optional<bool>(value->as_bool());
}

// An argument object that is not an object has no members.
const json::Value* Args::member(std::string_view name) const {
    // The key must match exactly; find decides how repeated keys are treated.
    const json::Object* object = value_.if_object();
    return object ? object->find(name) : nullptr;
}

Error Args::rejection(std::string_view name, const char* wanted, const json::Value* found) const {
    std::string text = "command \"";
    text.append(command_).append("\": argument \"").append(name).append("\" must be ").append(wanted);
    text.append(" (it is ").append(found_text(found)).append(")");
    return Error(std::move(text));
}

}  // namespace vantrel::app
