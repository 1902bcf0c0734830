/*
 * Checks json::Value equality, Object editing and lookup, integer kinds, and the writer's text
 * forms. parsed reads test literals and records a failure without stopping the test. The
 * large-object test runs random edits against a plain vector model. The Object must then show the
 * same members, order and removals as a linear search, for small and large sizes. The writer tests
 * fix the exact double and string output and check that the written text reads back equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"

namespace json = vantrel::json;

namespace {

// Returns null on failure, so a bad literal fails one expectation rather than ending the test.
json::Value parsed(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

TEST(JsonValue, EqualityIgnoresMemberOrderButNotNumberKind) {
    // Objects compare as sets of members, while lists compare in order.
    EXPECT_EQ(parsed(R"({"a":1,"b":[1,{"c":null}]})"), parsed(R"({"b":[1,{"c":null}],"a":1})"));
    EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":2})"));
    EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
    // An integer never equals a floating-point number; integers compare by value.
    EXPECT_NE(parsed("1"), parsed("1.0"));
    // I64 and U64 compare by value, so their kinds are equal here.
    EXPECT_EQ(json::make_i64(5), json::make_u64(5));
    EXPECT_EQ(json::Value(5), parsed("5"));
    // -1 and the largest u64 share a bit pattern but differ in value, so they stay unequal.
    EXPECT_NE(json::make_i64(-1), json::make_u64(std::numeric_limits<uint64_t>::max()));
    EXPECT_EQ(parsed("1.5e0"), json::Value(1.5));
    EXPECT_NE(parsed("\"1\""), parsed("1"));
    // Large objects take the indexed comparison.
    std::string a = "{", b = "{";
    // b holds the same 30 members as a, in reverse order.
    for (int i = 0; i < 30; ++i) {
        a += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        b += "\"k" + std::to_string(29 - i) + "\":" + std::to_string(29 - i) + ",";
    }
    a.back() = '}';
    b.back() = '}';
    EXPECT_EQ(parsed(a), parsed(b));
    std::string c = a;
    // Only "k7":7 matches exactly, since "k17":17 has a 1 before the 7, so c differs from a in one
    // value.
    c.replace(c.find("\"k7\":7"), 6, "\"k7\":8");
    EXPECT_NE(parsed(a), parsed(c));
}

TEST(JsonValue, ObjectSetAndRemoveKeepTheOrder) {
    json::Object o{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    o.set("b", "two");  // in place
    o.set("e", 5);      // at the end
    EXPECT_EQ(json::to_compact(o), R"({"a":1,"b":"two","c":3,"d":4,"e":5})");
    // Removing moves the last member into the removed one's place.
    EXPECT_TRUE(o.remove("a"));
    EXPECT_EQ(json::to_compact(o), R"({"e":5,"b":"two","c":3,"d":4})");
    // d is last by now, so removing it only shrinks the object.
    EXPECT_TRUE(o.remove("d"));
    EXPECT_EQ(json::to_compact(o), R"({"e":5,"b":"two","c":3})");
    // A missing name returns false and changes nothing.
    EXPECT_FALSE(o.remove("zz"));
    EXPECT_EQ(o.size(), 3u);
}

// Large objects look members up through an index: the same members, order
// and swap-remove as a plain search, over many random edits of small and
// large objects, repeated names (which only push_back makes) and copies.
TEST(JsonValue, LargeObjectsBehaveAsSmallOnes) {
    using Members = std::vector<std::pair<std::string, int>>;
    // Index of the first member named k, or m.size() when there is none, which is the same
    // first-match rule that find follows.
    auto model_find = [](const Members& m, const std::string& k) {
        for (size_t i = 0; i < m.size(); ++i)
            if (m[i].first == k) return i;
        return m.size();
    };
    unsigned seed = 7;
    // A linear congruential step. The bits above the low 8, taken mod 1000, pick names and
    // operations, the same on every run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000u; };
    // 8 names keep the object small, while 40 and 400 let it grow large.
    for (unsigned names : {8u, 40u, 400u}) {
        SCOPED_TRACE(names);
        json::Object object;
        Members model;
        for (int step = 0; step < 4000; ++step) {
            std::string key = "k" + std::to_string(next() % names);
            int value = step;
            // Out of 5 draws, 2 set, 1 removes, 1 pushes a repeated name 1 time in 20, and 1
            // copies the object 1 time in 50.
            switch (next() % 5) {
                case 0:
                case 1: {
                    object.set(key, value);
                    size_t at = model_find(model, key);
                    if (at < model.size()) model[at].second = value;
                    else model.emplace_back(key, value);
                    break;
                }
                case 2: {
                    size_t at = model_find(model, key);
                    ASSERT_EQ(object.remove(key), at < model.size());
                    if (at < model.size()) {
                        // Swap-remove in the model, matching Object::remove.
                        model[at] = model.back();
                        model.pop_back();
                    }
                    break;
                }
                case 3:
                    if (next() % 20 == 0) {
                        object.push_back(key, value);
                        model.emplace_back(key, value);
                    }
                    break;
                default:
                    // A copy must carry working lookups with it; the find below checks this on the
                    // next steps.
                    if (next() % 50 == 0) object = json::Object(object);
                    break;
            }
            // After every step, the touched key must be found exactly when the model has it, with
            // the first match's value.
            size_t at = model_find(model, key);
            const json::Value* found = object.find(key);
            ASSERT_EQ(found != nullptr, at < model.size()) << key;
            if (found) {
                ASSERT_EQ(found->as_i64(), model[at].second) << key;
            }
        }
        // The final pass compares every member in order, which also checks where swap-remove and
        // push_back placed them.
        ASSERT_EQ(object.size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(object.members()[i].first, model[i].first);
            EXPECT_EQ(object.members()[i].second.as_i64(), model[i].second);
        }
    }
}

TEST(JsonValue, IntegerConstructorsPickTheKindBySign) {
    using K = json::Value::NumberKind;
    // The kind follows the sign: negative values become I64, and non-negative values of any
    // integer type become U64, up to the unsigned long maximum.
    EXPECT_EQ(json::Value(7).number_kind(), K::U64);
    EXPECT_EQ(json::Value(-7).number_kind(), K::I64);
    EXPECT_EQ(json::Value(-7L).as_i64(), -7);
    EXPECT_EQ(json::Value(std::numeric_limits<long long>::min()).as_i64(), std::numeric_limits<long long>::min());
    EXPECT_EQ(json::Value(std::numeric_limits<unsigned long>::max()).as_u64(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(json::Value(2.5).number_kind(), K::Double);
}

TEST(JsonWriter, FormatDouble) {
    // Integral values up to 1e15 keep a ".0", and from 1e16 they use an exponent. Small values
    // switch to an exponent below 1e-5. NaN and the infinities write null.
    const std::vector<std::pair<double, std::string>> cases = {
        {5.0, "5.0"},
        {0.1, "0.1"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.25e-7, "1.25e-7"},
        {1e23, "1e23"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.001234, "0.001234"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {123456.789, "123456.789"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {-2.5e-300, "-2.5e-300"},
        {12.0, "12.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(json::format_double(d), text) << text;
    // What is written reads back to the same double.
    for (double d : {0.1, 1.0 / 3, 2.0 / 3e200, 6.02214076e23, 5e-324, 1.7976931348623157e308}) {
        auto back = json::parse(json::format_double(d));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->as_double(), d);
    }
}

TEST(JsonWriter, StringEscapes) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
    EXPECT_EQ(json::quoted(all_controls),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
              "\\u001e\\u001f\"");
    // Quote and backslash are escaped, while slash, DEL and multi-byte text pass through
    // unchanged.
    EXPECT_EQ(json::quoted("a\"b\\c/d\x7f plik dost\xC4\x99pny \xF0\x9F\x98\x80"),
              "\"a\\\"b\\\\c/d\x7f plik dost\xC4\x99pny \xF0\x9F\x98\x80\"");
    // Bytes that are not UTF-8 never make an unreadable file.
    EXPECT_EQ(json::quoted("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_TRUE(json::parse(json::quoted("\xC3(\xE2\x82")).ok());
}

TEST(JsonWriter, PrettyAndCompactForms) {
    json::Value v = parsed(R"({"a":[],"b":{},"c":[1,-2,{"d":null,"e":true}],"f":"x","g":1.5e300})");
    // Two-space indent per level, ": " after each key, and empty containers kept on one line.
    EXPECT_EQ(json::to_pretty(v),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": {},\n"
              "  \"c\": [\n"
              "    1,\n"
              "    -2,\n"
              "    {\n"
              "      \"d\": null,\n"
              "      \"e\": true\n"
              "    }\n"
              "  ],\n"
              "  \"f\": \"x\",\n"
              "  \"g\": 1.5e300\n"
              "}");
    EXPECT_EQ(json::to_compact(v), R"({"a":[],"b":{},"c":[1,-2,{"d":null,"e":true}],"f":"x","g":1.5e300})");
    EXPECT_EQ(json::to_pretty(json::Value("s")), "\"s\"");
    EXPECT_EQ(json::to_pretty(json::Value(json::Array{})), "[]");
    // A NaN value is written as null, as format_double does.
    EXPECT_EQ(json::to_compact(json::Value(std::nan(""))), "null");
    // Pretty output reads back to an equal value.
    EXPECT_EQ(parsed(json::to_pretty(v)), v);
}

TEST(JsonReader, ErrorAsResult) {
    auto r = json::parse("[1,]");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "trailing comma at line 1 column 4");
}

}  // namespace
