// Fuzzes the JSON reader and the journal reader: any input either reads or
// gives an error placed inside the text; what was read writes out (pretty and
// compact) to text that reads back as an equal value and writes out again
// byte for byte; skipping a value accepts whatever reading accepts and stops
// at the same place; reading only some members of an object fails as reading
// it whole does, with the same text, and otherwise keeps exactly those
// members; a journal that reads saves to a text that reads back to the same
// text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "edit/journal_format.h"
#include "json/json.h"
#include "json/reader.h"
#include "util/text.h"

using namespace vantrel;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "json_fuzz: %s\n", what);
        std::abort();
    }
}

void check_error_place(const json::ReadError& e, std::string_view text) {
    check(e.line >= 1 && !e.message.empty(), "error without a line or a message");
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    check(e.line <= lines, "error line beyond the text");
}

void check_round_trip(const json::Value& v) {
    for (const std::string& written : {json::to_pretty(v), json::to_compact(v)}) {
        auto back = json::parse(written);
        check(back.ok(), "written text does not read back");
        check(*back == v, "written text reads back as another value");
        check(json::to_pretty(*back) == json::to_pretty(v), "pretty form changes on the second round");
    }
}

void walk_strings(const json::Value& v) {
    if (const std::string* s = v.if_string()) {
        (void)json::debug_quoted(*s);
    } else if (v.is_array()) {
        for (const json::Value& item : v.as_array()) walk_strings(item);
    } else if (const json::Object* o = v.if_object()) {
        for (const auto& [key, value] : *o) {
            (void)json::debug_quoted(key);
            walk_strings(value);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    json::Reader reader(text);
    json::Value value;
    bool read = reader.read_value(value);
    json::Reader skipper(text);
    bool skipped = skipper.skip_value();
    if (read) {
        check(skipped, "skip refuses what reading accepts");
        check(skipper.offset() == reader.offset(), "skip stops elsewhere than reading");
    }

    auto res = json::parse_detailed(text);
    auto some = json::parse_members(text, {"a", "env", ""});
    if (auto* e = std::get_if<json::ReadError>(&res)) {
        check_error_place(*e, text);
        check(!some.ok() && some.error().message() == e->text(), "reading some members fails otherwise");
    } else {
        const json::Value& v = std::get<json::Value>(res);
        check_round_trip(v);
        walk_strings(v);
        check(some.ok(), "reading some members fails where reading all does not");
        if (const json::Object* whole = v.if_object()) {
            json::Object kept;
            for (const auto& [key, member] : *whole)
                if (key == "a" || key == "env" || key.empty()) kept.push_back(key, member);
            check(*some == json::Value(std::move(kept)), "reading some members keeps others");
        } else {
            check(*some == v, "a value other than an object is not read whole");
        }
    }

    if (is_valid_utf8(text)) {
        auto log = parse_journal(text);
        if (log.ok()) {
            auto saved = journal_text(*log);
            check(saved.ok(), "a journal that reads does not save");
            auto again = parse_journal(*saved);
            check(again.ok(), "a saved journal does not read back");
            check(journal_text(*again).value() == *saved, "a saved journal changes on the second round");
        }
    }
    return 0;
}
