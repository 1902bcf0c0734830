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
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "toml/toml.h"

using vantrel::toml::Form;
using vantrel::toml::Node;
using vantrel::toml::Type;

namespace {

void json_string(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '\b') out += "\\b";
        else if (c == '\f') out += "\\f";
        else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

void scalar(std::string& out, const char* type, std::string_view value) {
    out += "{\"type\":";
    json_string(out, type);
    out += ",\"value\":";
    json_string(out, value);
    out += "}";
}

// A date-time in RFC 3339 form: 'T' between date and time, 'Z' upper case.
std::string rfc3339(std::string_view written) {
    std::string s(written);
    if (s.size() > 10 && s[4] == '-' && (s[10] == ' ' || s[10] == 't')) s[10] = 'T';
    if (!s.empty() && s.back() == 'z') s.back() = 'Z';
    return s;
}

void emit(std::string& out, const Node& n) {
    switch (n.type()) {
        case Type::String: return scalar(out, "string", *n.as_string());
        case Type::Integer: return scalar(out, "integer", std::to_string(*n.as_integer()));
        case Type::Float: {
            const double d = *n.as_float();
            if (std::isnan(d)) return scalar(out, "float", "nan");
            if (std::isinf(d)) return scalar(out, "float", d < 0 ? "-inf" : "inf");
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return scalar(out, "float", std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
        }
        case Type::Boolean: return scalar(out, "bool", *n.as_bool() ? "true" : "false");
        case Type::OffsetDateTime: return scalar(out, "datetime", rfc3339(n.text()));
        case Type::LocalDateTime: return scalar(out, "datetime-local", rfc3339(n.text()));
        case Type::LocalDate: return scalar(out, "date-local", n.text());
        case Type::LocalTime: return scalar(out, "time-local", n.text());
        case Type::Array: {
            out += "[";
            bool first = true;
            for (const auto& [key, el] : n.members()) {
                if (!first) out += ",";
                first = false;
                emit(out, el);
            }
            out += "]";
            return;
        }
        case Type::Table: {
            out += "{";
            bool first = true;
            for (const auto& [key, member] : n.members()) {
                if (!first) out += ",";
                first = false;
                json_string(out, key);
                out += ":";
                emit(out, member);
            }
            out += "}";
            return;
        }
    }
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
    std::string out;
    emit(out, doc->root());
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
