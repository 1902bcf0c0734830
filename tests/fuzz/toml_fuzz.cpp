// Fuzzes the TOML editor: any input either parses or gives a positioned
// error; a parsed document prints back byte for byte, decodes every value,
// has a snapshot that reads back as itself, and takes the edits the Codex
// integration makes (each result is valid TOML holding what was written).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "toml/toml.h"

using namespace vantrel::toml;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "toml_fuzz: %s\n", what);
        std::abort();
    }
}

void walk(const Node& n, int depth) {
    switch (n.type()) {
        case Type::String: check(n.as_string().has_value(), "string does not decode"); break;
        case Type::Integer: (void)n.as_integer(); break;
        case Type::Float: (void)n.as_float(); break;
        case Type::Boolean: (void)n.as_bool(); break;
        default: break;
    }
    if (n.type() == Type::Array || n.type() == Type::Table) {
        check(depth < 1000, "too deep");
        for (const auto& [key, member] : n.members()) {
            if (n.type() == Type::Table) check(static_cast<bool>(n.find(key)), "member not found by its key");
            walk(member, depth + 1);
        }
    }
}

void edit(const std::string& text) {
    auto parsed = Document::parse(text);
    if (!parsed.ok()) return;
    Document doc = std::move(parsed).value();

    auto set = doc.set({"model_provider"}, Value::string("vantrel"));
    check(set.ok(), "setting a top-level key failed");
    check(doc.find({"model_provider"}).as_string() == "vantrel", "top-level key not set");

    Table entry;
    entry.add("name", Value::string("vantrel"))
        .add("base_url", Value::string("https://codex.vantrel.ai"))
        .add("http_headers", Value::inline_table({{"x-vantrel-token", Value::string("k\"ey")}}));
    const Node providers = doc.find({"model_providers"});
    if (!providers) check(doc.add_implicit_table({"model_providers"}).ok(), "implicit table refused");
    if (!providers || (providers.is_table() && !providers.is_inline_table())) {
        auto put = doc.set_table({"model_providers", "vantrel"}, entry);
        check(put.ok(), "putting the entry failed");
        const Node e = doc.find({"model_providers", "vantrel"});
        check(e.is_table() && !e.is_inline_table(), "entry is no table");
        check(Table::from(e).text() == entry.text(), "entry snapshot differs");
        auto again = Document::parse(doc.text());
        check(again.ok(), "edited text does not parse");
        check(Table::from(again->find({"model_providers", "vantrel"})).text() == entry.text(),
              "entry snapshot differs after reading back");
        check(doc.remove({"model_providers", "vantrel"}).ok(), "removing the entry failed");
        check(!doc.find({"model_providers", "vantrel"}), "entry still there");
    }
    check(doc.remove({"model_provider"}).ok(), "removing a top-level key failed");
    check(!doc.find({"model_provider"}), "top-level key still there");
    for (const auto& [key, member] : doc.root().members()) {
        const std::string k(key);
        check(doc.remove({k}).ok(), "removing a member failed");
        check(!doc.find({k}), "member still there");
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = Document::parse(text);
    if (!doc.ok()) {
        const std::string& m = doc.error().message();
        check(m.find(" at line ") != std::string::npos && m.find(", column ") != std::string::npos,
              "error without position");
        return 0;
    }
    check(doc->text() == text, "printing changed the text");
    walk(doc->root(), 0);
    const std::string snapshot = Table::from(doc->root()).text();
    auto reread = Document::parse(snapshot);
    check(reread.ok(), "snapshot does not parse");
    check(Table::from(reread->root()).text() == snapshot, "snapshot is not stable");
    edit(text);
    return 0;
}
