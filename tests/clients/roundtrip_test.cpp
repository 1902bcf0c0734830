// Codex switched on and off again through the real switch gives config.toml
// back byte for byte: the documents of the TOML test suite, generated
// configurations and the blank-line cases that once went wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>

#include "clients_fixture.h"
#include "edit/journal.h"
#include "edit/journal_format.h"
#include "engine/switching.h"
#include "toml/toml.h"

using namespace vantrel;
using namespace vt_test;

namespace {

// The valid documents of the TOML test suite, as Debian ships them.
constexpr const char* kConformanceDir =
    "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests/valid";

class RoundTripTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        make_dirs(home + "/.codex");
        store_key();
    }

    // Switches Codex on and off with `before` as config.toml; empty when the
    // file comes back as it was (or as `expected`), else what went wrong.
    std::string on_then_off(const std::string& before, const std::optional<std::string>& expected = std::nullopt) {
        std::filesystem::remove(codex_path());
        std::filesystem::remove(journal_path());
        write_file(codex_path(), before, 0644);
        auto on = switch_job(codex_id(), true);
        if (!on.ok()) return "switch on: " + on.error().message();
        if (read_file(codex_path()).find(kTestKey) == std::string::npos) return "switch on left no key in the file";
        auto off = switch_job(codex_id(), false);
        if (!off.ok()) return "switch off: " + off.error().message();
        if (!off->notes.empty()) return "switch off noted: " + off->notes.front();
        auto journal = load_journal(store_dir());
        if (!journal.ok() || !journal->changes.empty()) return "the journal still holds changes";
        if (!exists(codex_path())) return "the file is gone";
        const std::string after = read_file(codex_path());
        if (after != expected.value_or(before)) return "the file came back as:\n" + after;
        return "";
    }

    // Runs every input; fails with the first few that did not come back.
    void expect_round_trips(const std::vector<std::pair<std::string, std::string>>& inputs) {
        int failed = 0;
        for (const auto& [name, text] : inputs) {
            const std::string fault = on_then_off(text);
            if (fault.empty()) continue;
            if (++failed <= 5) ADD_FAILURE() << name << ":\n" << text << "\n-- " << fault;
        }
        EXPECT_EQ(failed, 0) << "of " << inputs.size() << " inputs";
    }
};

// The blank lines a user wrote around where the entry goes.
TEST_F(RoundTripTest, BlankLinesAroundTheEntryStay) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"two blank lines before the next section",
         "[model_providers.local]\nname = \"l\"\n\n\n[profiles.a]\nmodel = \"o3\"\n"},
        {"no blank line before the next section", "[model_providers.local]\nname = \"l\"\n[profiles.a]\nmodel = \"o3\"\n"},
        {"blank lines at the end", "model = \"o3\"\n\n\n"},
        {"only a line feed", "\n"},
        {"only white space", "  \n\t\n"},
        {"white space without a line ending", "  "},
        {"a blank line of white space before the next section",
         "[model_providers.local]\nname = \"l\"\n  \n[profiles.a]\n"},
        {"an empty model_providers header", "model = \"o3\"\n\n[model_providers]\n"},
        {"no final line ending", "model = \"o3\"\n\n[profiles.a]\nmodel = \"o3\""},
        {"comments only", "# settings\n\n# more\n"},
        {"crlf and a blank line at the end", "model = \"o3\"\r\n\r\n[profiles.a]\r\nx = 1\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(on_then_off(c.text), "") << c.name;
}

// An entry `vantrel` or a model_provider of the user's that has another shape
// than the system's own comes back after switching on and off.
TEST_F(RoundTripTest, AUsersValueOfAnotherShapeComesBack) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> after = std::nullopt;  // when not the text itself
    };
    const Case cases[] = {
        {"an entry that is a string", "[model_providers]\nvantrel = \"s\"\n"},
        {"an entry that is an array, among other entries",
         "[model_providers]\nopenai = { name = \"o\" }\nvantrel = [1, 2]\n\n[profiles.x]\nk = 1\n"},
        // The dotted key's model_providers was only implicit while ours was in force.
        {"an entry that is a dotted value", "model = \"o3\"\nmodel_providers.vantrel = 3\n",
         "model = \"o3\"\n\n[model_providers]\nvantrel = 3\n"},
        {"an entry that is an array of tables",
         "model = \"o3\"\n\n[[model_providers.vantrel]]\nname = \"a\"\n\n# the second\n"
         "[[model_providers.vantrel]]  # two\nname = \"b\"\n[model_providers.vantrel.headers]\nx = \"1\"\n"},
        {"a model_provider that is a number", "model_provider = 5\n"},
        {"a model_provider that is an array", "model_provider = [\"a\", 1]  # mine\n\n[profiles.x]\nk = 1\n"},
        {"a model_provider that is an inline table", "model_provider = { name = \"x\" }\n"},
        {"a model_provider that is a section", "a = 1\n\n[model_provider]\nname = \"x\"\n\n[profiles.x]\nk = 1\n"},
        {"both", "model_provider = true\n\n[[model_providers.vantrel]]\nname = \"a\"\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(on_then_off(c.text, c.after), "") << c.name;
}

TEST_F(RoundTripTest, ConformanceDocumentsComeBackByteForByte) {
    ASSERT_TRUE(exists(kConformanceDir)) << "scripts/install-deps test installs the TOML test suite";
    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> refused;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kConformanceDir)) {
        if (entry.path().extension() != ".toml") continue;
        std::string text = read_file(entry.path().string());
        std::string name = entry.path().lexically_relative(kConformanceDir).string();
        // Only what our parser reads as TOML can be switched at all.
        if (!toml::Document::parse(text).ok()) refused.push_back(std::move(name));
        else inputs.emplace_back(std::move(name), std::move(text));
    }
    std::sort(inputs.begin(), inputs.end());
    EXPECT_GE(inputs.size(), 90u);
    // "\e" is an escape of TOML 1.1, which the suite counts as valid.
    EXPECT_EQ(refused, std::vector<std::string>{"string/escape-esc.toml"});
    expect_round_trips(inputs);
}

// Random configurations: tables, arrays of tables, dotted keys, inline
// tables, comments, runs of blank lines, CRLF, a model_providers of the
// user's own with other entries and a model_provider of the user's own.
class ConfigGenerator {
public:
    explicit ConfigGenerator(uint32_t seed) : rng_(seed) {}

    std::string next() {
        names_ = 0;
        const bool crlf = chance(20);
        std::string out;
        blank_lines(out, 3);
        if (chance(40)) out += "# Codex settings" + std::string(chance(30) ? "  " : "") + "\n";
        blank_lines(out, 2);
        const int top = pick(0, 3);
        const int providers = pick(0, 7);  // 0: none; else one of the forms below
        // A name is written as a basic string: the journal keeps a former
        // name as its text, so a name in another form of string comes back
        // as a basic string.
        if (chance(40)) {
            static const char* const kProviders[] = {"\"openai\"", "\"openai\"", "5", "[\"a\", 1]", "{ name = \"x\" }"};
            out += "model_provider = " + std::string(kProviders[pick(0, 4)]) + comment() + "\n";
        }
        for (int i = 0; i < top; ++i) out += key_line("");
        if (providers == 1) out += "model_providers.openai.name = \"OpenAI\"" + comment() + "\n";
        const int sections = pick(0, 4);
        const int providers_at = pick(0, sections);
        for (int i = 0; i <= sections; ++i) {
            if (i == providers_at && providers >= 2) {
                blank_lines(out, 3);
                provider_sections(out, providers);
            }
            if (i == sections) break;
            blank_lines(out, 3);
            if (chance(30)) out += "# section " + std::to_string(i) + "\n";
            section(out);
        }
        blank_lines(out, 3);
        if (chance(15)) out += "# the end";
        else if (chance(10) && !out.empty() && out.back() == '\n') out.pop_back();
        return crlf ? to_crlf(out) : out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    std::string name() { return "k" + std::to_string(names_++); }

    void blank_lines(std::string& out, int most) {
        for (int n = pick(0, most); n > 0; --n) out += chance(15) ? " \t\n" : "\n";
    }
    std::string comment() { return chance(25) ? "   # note" : ""; }

    std::string value() {
        switch (pick(0, 8)) {
            case 0: return "\"text with \\\"quotes\\\" and \\u00e9\"";
            case 1: return "'literal \\ text'";
            case 2: return std::to_string(pick(-1000, 1000));
            case 3: return "3.25e-2";
            case 4: return chance(50) ? "true" : "false";
            case 5: return "1979-05-27T07:32:00Z";
            case 6: return "[ 1, 2,  3 ]";
            case 7: return "{ a = 1, b.c = \"d\" }";
            default: return "\"\"\"\nmulti\nline\"\"\"";
        }
    }
    std::string key_line(const std::string& prefix) {
        const std::string key = chance(20) ? name() + ".sub" : chance(10) ? "\"quoted " + name() + "\"" : name();
        return prefix + key + " = " + value() + comment() + "\n";
    }

    void section(std::string& out) {
        const std::string table = chance(30) ? "arr" + std::to_string(names_++) : "t" + std::to_string(names_++);
        const bool array = table[0] == 'a';
        for (int element = 0, elements = array ? pick(1, 3) : 1; element < elements; ++element) {
            if (element) blank_lines(out, 1);
            out += (array ? "[[" + table + "]]" : "[" + (chance(30) ? "outer." + table : table) + "]") + comment() + "\n";
            for (int n = pick(0, 3); n > 0; --n) {
                if (chance(10)) out += "# about the next key\n";
                out += key_line(chance(10) ? "  " : "");
            }
        }
    }

    // A model_providers of the user's own: its own section with entries,
    // entry sections only, inline entries under its header, an empty header,
    // or an entry `vantrel` of another shape (a value, an array of tables).
    void provider_sections(std::string& out, int form) {
        if (form == 6) out += "[model_providers]\nvantrel = [1, 2]" + comment() + "\n";
        if (form == 7) {
            out += "[[model_providers.vantrel]]\nname = \"a\"\n";
            blank_lines(out, 1);
            out += "[[model_providers.vantrel]]" + comment() + "\nname = \"b\"\n";
        }
        if (form == 2 || form == 5) out += "[model_providers]" + comment() + "\n";
        if (form == 2) out += "openai = { name = \"OpenAI\", base_url = \"https://api.openai.com/v1\" }\n";
        if (form == 3 || form == 4) {
            out += "[model_providers.local]\nname = \"local\"\nbase_url = \"http://localhost:1234/v1\"" + comment() + "\n";
            if (form == 4) {
                blank_lines(out, 2);
                out += "[model_providers.other]\nname = \"other\"\n";
            }
        }
    }

    static std::string to_crlf(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }

    std::mt19937 rng_;
    int names_ = 0;
};

TEST_F(RoundTripTest, GeneratedConfigurationsComeBackByteForByte) {
    constexpr uint32_t kSeed = 20261216;
    constexpr int kCount = 400;
    ConfigGenerator generate(kSeed);
    std::vector<std::pair<std::string, std::string>> inputs;
    int invalid = 0;
    for (int i = 0; i < kCount; ++i) {
        std::string text = generate.next();
        if (!toml::Document::parse(text).ok()) {
            ++invalid;
            if (invalid <= 3) ADD_FAILURE() << "the generator made invalid TOML:\n" << text;
            continue;
        }
        inputs.emplace_back("seed " + std::to_string(kSeed) + ", input " + std::to_string(i), std::move(text));
    }
    expect_round_trips(inputs);
}

}  // namespace
