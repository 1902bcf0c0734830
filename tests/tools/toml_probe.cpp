// toml-probe: the TOML editor seen from outside.  A test tool, not part of
// the product.
//
//   toml-probe decode      reads a document on standard input and prints it
//                          as the JSON of the common TOML test-suite decoder
//                          interface (exit 0), or the error (exit 1)
//   toml-probe roundtrip   prints the parsed document back unchanged
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "json/json.h"
#include "toml/toml.h"

using vantrel::toml::Node;
using vantrel::toml::Type;

namespace {

vantrel::json::Value scalar(const char* type, std::string value) {
    return vantrel::json::Object{{"type", type}, {"value", std::move(value)}};
}

// A date-time in RFC 3339 form: 'T' between date and time, 'Z' upper case.
std::string rfc3339(std::string_view written) {
    std::string s(written);
    if (s.size() > 10 && s[4] == '-' && (s[10] == ' ' || s[10] == 't')) s[10] = 'T';
    if (!s.empty() && s.back() == 'z') s.back() = 'Z';
    return s;
}

vantrel::json::Value decoded(const Node& n) {
    switch (n.type()) {
        case Type::String: return scalar("string", *n.as_string());
        case Type::Integer: return scalar("integer", std::to_string(*n.as_integer()));
        case Type::Float: {
            const double d = *n.as_float();
            if (std::isnan(d)) return scalar("float", "nan");
            if (std::isinf(d)) return scalar("float", d < 0 ? "-inf" : "inf");
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return scalar("float", std::string(buf, r.ptr));
        }
        case Type::Boolean: return scalar("bool", *n.as_bool() ? "true" : "false");
        case Type::OffsetDateTime: return scalar("datetime", rfc3339(n.text()));
        case Type::LocalDateTime: return scalar("datetime-local", rfc3339(n.text()));
        case Type::LocalDate: return scalar("date-local", std::string(n.text()));
        case Type::LocalTime: return scalar("time-local", std::string(n.text()));
        case Type::Array: {
            vantrel::json::Array out;
            for (const auto& [key, el] : n.members()) out.push_back(decoded(el));
            return out;
        }
        case Type::Table: break;
    }
    vantrel::json::Object out;
    for (const auto& [key, member] : n.members()) out.push_back(std::string(key), decoded(member));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "decode" && mode != "roundtrip") {
        std::fputs("usage: toml-probe decode|roundtrip < document\n", stderr);
        return 2;
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto doc = vantrel::toml::Document::parse(input);
    if (!doc.ok()) {
        std::fprintf(stderr, "%s\n", doc.error().message().c_str());
        return 1;
    }
    if (mode == "roundtrip") {
        std::fwrite(doc->text().data(), 1, doc->text().size(), stdout);
        return 0;
    }
    const std::string out = vantrel::json::to_compact(decoded(doc->root())) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
