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
    return "missing";
}

Error rejection(std::string_view command, std::string_view name, const char* wanted, const json::Value* found) {
    std::string text = "command \"";
    text.append(command).append("\": argument \"").append(name).append("\" must be ").append(wanted);
    text.append(" (it is ").append(found_text(found)).append(")");
    return Error(std::move(text));
}

// The member named exactly `name`; an argument object that is not an object
// has no members.
const json::Value* member(const json::Value& args, std::string_view name) {
    const json::Object* object = args.if_object();
    return object ? object->find(name) : nullptr;
}

}  // namespace

Result<std::string> string_arg(const json::Value& args, std::string_view command, std::string_view name) {
    const json::Value* value = member(args, name);
    if (!value || !value->is_string()) return rejection(command, name, "a string", value);
    return value->as_string();
}

Result<bool> bool_arg(const json::Value& args, std::string_view command, std::string_view name) {
    const json::Value* value = member(args, name);
    if (!value || !value->is_bool()) return rejection(command, name, "a boolean", value);
    return value->as_bool();
}

Result<std::optional<bool>> optional_bool_arg(const json::Value& args, std::string_view command,
                                              std::string_view name) {
    const json::Value* value = member(args, name);
    if (!value || value->is_null()) return std::optional<bool>();
    if (!value->is_bool()) return rejection(command, name, "a boolean", value);
    return std::optional<bool>(value->as_bool());
}

}  // namespace vantrel::app
