// Fuzzes the TOML editor: any input either parses or gives a positioned
// error; a parsed document prints back byte for byte, decodes every value,
// has a snapshot that reads back as itself, and takes the edits the Codex
// integration makes (each result is valid TOML holding what was written).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toml/toml.h"

using namespace vantrel::toml;

namespace {

// Any failed property prints its message to stderr and aborts, so the fuzzer keeps the input that
// caused it as a crash.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "toml_fuzz: %s\n", what);
        std::abort();
    }
}

// Decodes every scalar (only strings must decode successfully) and recurses through arrays and
// tables, so a nesting of 1000 levels or more fails the run.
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
            // Only table members are looked up again by key; array members are just walked.
            if (n.type() == Type::Table) check(static_cast<bool>(n.find(key)), "member not found by its key");
            walk(member, depth + 1);
        }
    }
}

// Works on its own fresh parse of the input, and input that does not parse is skipped here because
// the entry point has already checked its error.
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
    // The node is fetched before any table is added, so when the key was absent both conditions
    // hold: an implicit table is created, then the entry is placed. An inline table or a non-table
    // value under that key skips the whole entry step.
    const Node providers = doc.find({"model_providers"});
    if (!providers) check(doc.add_implicit_table({"model_providers"}).ok(), "implicit table refused");
    if (!providers || (providers.is_table() && !providers.is_inline_table())) {
        auto put = doc.set_table({"model_providers", "vantrel"}, entry);
        check(put.ok(), "putting the entry failed");
        const Node e = doc.find({"model_providers", "vantrel"});
        check(e.is_table() && !e.is_inline_table(), "entry is no table");
        // The entry read back through a snapshot must render exactly as the table that was built,
        // both in this document and after its text is parsed again.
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
    // Removes only the first remaining top-level member, if there is one, and then stops.
    for (const auto& [key, member] : doc.root().members()) {
        const std::string k(key);
        check(doc.remove({k}).ok(), "removing a member failed");
        check(!doc.find({k}), "member still there");
        break;
    }
}

// Paths of the tables reachable through tables, the top level first.
void table_paths(const Node& t, Path& path, std::vector<Path>& out) {
    // At most 16 paths are collected, in depth-first order with the empty root path first. Each
    // key pushed onto the path is popped again, so the path is unchanged on return.
    if (out.size() >= 16) return;
    out.push_back(path);
    for (const auto& [key, member] : t.members()) {
        if (!member.is_table()) continue;
        path.emplace_back(key);
        table_paths(member, path, out);
        path.pop_back();
    }
}

// In every table: a new key, a new table, and their removal; the table's
// removal gives back the text from before it was added when it was new.
void edit_everywhere(const std::string& text) {
    auto parsed = Document::parse(text);
    if (!parsed.ok()) return;
    std::vector<Path> paths;
    Path path;
    table_paths(parsed->root(), path, paths);
    // Each path starts from a new parse of the same text, so edits made under one table never
    // carry over to the next.
    for (const Path& p : paths) {
        Document doc = Document::parse(text).value();
        // For example, p = {"x"} gives key {"x", "fuzz-key"} and table {"x", "fuzz table"}.
        Path key = p, table = p;
        key.push_back("fuzz-key");
        table.push_back("fuzz table");
        auto r = doc.set(key, Value::integer(7));
        check(r.ok(), "adding a key to a table failed");
        check(doc.find(key).as_integer() == 7, "added key not found");
        // This is checked after the key is added. The text is compared only when the table did not
        // exist before, because removing a table that replaced an existing one cannot bring back
        // the earlier text.
        const bool new_table = !doc.find(table);
        const std::string with_key = doc.text();
        r = doc.set_table(table, Table().add("a", Value::boolean(true)));
        check(r.ok(), "adding a table to a table failed");
        const Node t = doc.find(table);
        check(t.is_table() && t.find("a").as_bool() == true, "added table not found");
        check(doc.find(key).as_integer() == 7, "added key lost");
        check(doc.remove(table).ok() && !doc.find(table), "removing the added table failed");
        check(!new_table || doc.text() == with_key, "adding a table and removing it changed the text");
        check(doc.remove(key).ok() && !doc.find(key), "removing the added key failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto doc = Document::parse(text);
    // A parse failure passes only if its message names both a line and a column.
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
    // The snapshot is a rewrite rather than the input, so the check is that taking a snapshot a
    // second time produces no further change.
    check(Table::from(reread->root()).text() == snapshot, "snapshot is not stable");
    edit(text);
    edit_everywhere(text);
    return 0;
}
