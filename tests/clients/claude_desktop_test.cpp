/*
 * Tests the Claude Desktop client. When the app is absent, setup writes and records nothing.
 * Otherwise it writes a configuration profile into the store with mode 0600, records the file and
 * then a manual removal note, and asks the user to approve the profile. The written profile is
 * checked against a golden file: its two random UUIDs become placeholders, and the executable and
 * gateway URL are filled into the golden. Outside test mode the profile is handed to open on macOS
 * or to xdg-open on Linux, and xdg-open is not waited for.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "clients/claude_desktop/claude_desktop.h"
#include "util/text.h"
#include "clients_fixture.h"
#include "edit/journal.h"

using namespace vantrel;
using namespace vt_test;

namespace {

const char* kApprove =
    "Claude Desktop: zatwierdź profil w Ustawieniach systemowych → Ogólne → Zarządzanie urządzeniem, potem zamknij "
    "Claude (Cmd-Q) i otwórz ponownie; na ekranie logowania wybierz bramkę";
const char* kRemovalNote =
    "Usuń profil „vantrel: Claude Desktop” w Ustawieniach systemowych → Ogólne → Zarządzanie urządzeniem (albo: sudo "
    "profiles remove -identifier vantrel.claude-desktop), potem uruchom ponownie Claude Desktop";
// An upper-case version-4 UUID: the third group starts with 4 and the fourth with 8, 9, A or B.
const char* kUuidPattern = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not replaced again.
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// The golden profile with the executable and gateway filled in.
std::string golden(const std::string& exe, const std::string& url) {
    // {EXE} is filled in before {URL}, each at every occurrence.
    std::string text = read_file(std::string(VANTREL_SOURCE_DIR) + "/tests/clients/data/claude-desktop.mobileconfig");
    return replace_all(replace_all(text, "{EXE}", exe), "{URL}", url);
}

// The profile with its two UUIDs checked and put back as placeholders.
std::string without_uuids(const std::string& text) {
    // Only a UUID that is the whole content of a <string> element matches. The first match becomes
    // {UUID1}, any later one {UUID2}, and exactly two matches are expected.
    std::regex payload(std::string("<string>") + kUuidPattern + "</string>");
    std::string out;
    int n = 0;
    auto begin = std::sregex_iterator(text.begin(), text.end(), payload);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it, ++n) {
        // Copies the text between the previous match and this one, then the placeholder in place
        // of the match.
        out += text.substr(last, static_cast<size_t>(it->position()) - last);
        out += n == 0 ? "<string>{UUID1}</string>" : "<string>{UUID2}</string>";
        last = static_cast<size_t>(it->position() + it->length());
    }
    EXPECT_EQ(n, 2);
    return out + text.substr(last);
}

std::string profile_file(const std::string& store) { return store + "/claude-desktop.mobileconfig"; }

class ClaudeDesktopTest : public ClientsTest {};

TEST_F(ClaudeDesktopTest, NotInstalledWritesNothing) {
    Ctx c(paths());
    auto report = setup_claude_desktop(c.ctx);
    ASSERT_TRUE(report.ok()) << report.error().message();
    ASSERT_EQ(report->size(), 1u);
    // A single Skipped line, with no profile file and no record.
    EXPECT_EQ((*report)[0].kind, ReportKind::Skipped);
    EXPECT_FALSE(exists(profile_file(store_dir())));
    EXPECT_TRUE(c.log.changes.empty());
    EXPECT_FALSE(claude_desktop_installed(paths()));
}

TEST_F(ClaudeDesktopTest, WritesTheProfileRecordsItAndDoesNotOpenItInTestMode) {
    install_claude_desktop();
    ASSERT_TRUE(claude_desktop_installed(paths()));
    Ctx c(paths());
    auto report = setup_claude_desktop(c.ctx);
    ASSERT_TRUE(report.ok()) << report.error().message();
    ASSERT_EQ(report->size(), 2u);
    EXPECT_EQ((*report)[0].kind, ReportKind::Done);
    EXPECT_EQ((*report)[1].kind, ReportKind::Action);
    EXPECT_EQ((*report)[1].text, kApprove);

    std::string path = profile_file(store_dir());
    std::string text = read_file(path);
    EXPECT_EQ(without_uuids(text), golden(kTestExe, "https://claude.vantrel.ai"));
    EXPECT_EQ(file_mode(path), 0600u);
    // No temporary file is left beside the profile after the write.
    EXPECT_FALSE(exists(store_dir() + "/claude-desktop.tmp"));

    // The file record comes first, then the Manual removal note. Neither has a previous value or
    // is applied, and in test mode neither open nor xdg-open is called.
    ASSERT_EQ(c.log.changes.size(), 2u);
    EXPECT_EQ(c.log.changes[0].client, "claude-desktop");
    ASSERT_TRUE(std::holds_alternative<target::File>(c.log.changes[0].target));
    EXPECT_EQ(std::get<target::File>(c.log.changes[0].target).file, path);
    ASSERT_TRUE(std::holds_alternative<target::Manual>(c.log.changes[1].target));
    EXPECT_EQ(std::get<target::Manual>(c.log.changes[1].target).note, kRemovalNote);
    for (const auto& change : c.log.changes) {
        EXPECT_FALSE(change.previous);
        EXPECT_FALSE(change.applied);
    }
    EXPECT_EQ(open_tool.calls(), "");
    EXPECT_EQ(xdg_open.calls(), "");
}

TEST_F(ClaudeDesktopTest, OutsideTestModeTheProfileIsHandedToTheSystem) {
    install_claude_desktop();
    // With VANTREL_HOME unset and HOME on the test home, test mode is off; on macOS open receives
    // the profile path.
    env.unset("VANTREL_HOME");
    env.set("HOME", home);
    host.set(HostKind::MacOS);
    Ctx mac(paths());
    ASSERT_TRUE(setup_claude_desktop(mac.ctx).ok());
    EXPECT_EQ(open_tool.calls(), profile_file(store_dir()) + "\n");

    // xdg-open may stay until the program it started ends: it is not
    // waited for, so the switch never hangs on it.  This one stays until
    // the test lets it go (or its directory is gone).
    FakeTool slow(tools, "xdg-open-slow",
                  "until [ -e '" + tools + "/release' ] || [ ! -d '" + tools + "' ]; do sleep 0.01; done\n"
                  "touch '" + tools + "/xdg-open.done'");
    // Only xdg_open is swapped for the slow script; the other tool paths stay as currently set.
    vantrel::ToolPaths t = vantrel::tool_paths();
    t.xdg_open = slow.path();
    tool_guard.set(t);
    host.set(HostKind::Linux);
    Ctx on_linux(paths());
    ASSERT_TRUE(setup_claude_desktop(on_linux.ctx).ok());
    // Setup has already returned while the script is still waiting, showing that xdg-open is not
    // waited for.
    EXPECT_FALSE(exists(tools + "/xdg-open.done"));
    // The script runs on its own, so the test polls up to 200 times 10 ms for its call to be
    // logged.
    for (int i = 0; i < 200 && slow.calls().empty(); ++i) usleep(10000);
    EXPECT_EQ(slow.calls(), profile_file(store_dir()) + "\n");
    // Nothing is left running after the test.
    write_file(tools + "/release", "");
    for (int i = 0; i < 500 && !exists(tools + "/xdg-open.done"); ++i) usleep(10000);
}

TEST_F(ClaudeDesktopTest, SpecialCharactersAreEscapedInValues) {
    install_claude_desktop();
    // The URL from VANTREL_CLAUDE_URL and an executable with quotes, angle brackets and an
    // ampersand come out XML-escaped, while the apostrophe stays as it is.
    env.set("VANTREL_CLAUDE_URL", "https://gw.example/a?x=1&y=<2>");
    Ctx c(paths(), "/Apps/Tom's \"odd\" <app>&/vantrel");
    ASSERT_TRUE(setup_claude_desktop(c.ctx).ok());
    EXPECT_EQ(without_uuids(read_file(profile_file(store_dir()))),
              golden("/Apps/Tom's &quot;odd&quot; &lt;app&gt;&amp;/vantrel", "https://gw.example/a?x=1&amp;y=&lt;2&gt;"));
}

TEST_F(ClaudeDesktopTest, SecondSwitchOnReplacesTheFileWithNewUuidsAndKeepsOneRecordOfEach) {
    install_claude_desktop();
    // A stale 0644 file at the profile path is overwritten. Each run draws new UUIDs but otherwise
    // gives the same text, the log still holds two records, no backup is made, and the file ends
    // with the closing plist tag.
    write_file(profile_file(store_dir()), "something else entirely", 0644);
    Ctx c(paths());
    ASSERT_TRUE(setup_claude_desktop(c.ctx).ok());
    std::string first = read_file(profile_file(store_dir()));
    ASSERT_TRUE(setup_claude_desktop(c.ctx).ok());
    std::string second = read_file(profile_file(store_dir()));
    EXPECT_NE(first, second);
    EXPECT_EQ(without_uuids(first), without_uuids(second));
    EXPECT_EQ(c.log.changes.size(), 2u);
    EXPECT_FALSE(exists(store_dir() + "/backups"));
    EXPECT_EQ(second.substr(second.size() - 9), "</plist>\n");
}

// The profile is recorded before it is written, and that record withdrawn
// when the write fails; the removal note comes only once written.
TEST_F(ClaudeDesktopTest, AWriteErrorLeavesNoRecord) {
    install_claude_desktop();
    // A regular file where the store directory should be makes directory creation fail with
    // "cannot create" and the store path, and the log ends empty.
    write_file(store_dir(), "a file where the store directory should be");
    Ctx c(paths());
    auto report = setup_claude_desktop(c.ctx);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().outermost(), "cannot create " + store_dir());
    EXPECT_TRUE(c.log.changes.empty());
}

TEST(ProfileParts, UuidsAreRandomVersion4) {
    // Two calls must each match the version-4 pattern and differ from each other.
    auto a = new_uuid(), b = new_uuid();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(std::regex_match(*a, std::regex(kUuidPattern))) << *a;
    EXPECT_NE(*a, *b);
}

TEST(ProfileParts, XmlEscapeReplacesFourCharacters) {
    // Only &, <, > and " are replaced. The apostrophe stays, an existing &amp; is escaped again,
    // and non-ASCII letters pass through unchanged.
    EXPECT_EQ(xml_escape("a&b<c>d\"e'f&amp;"), "a&amp;b&lt;c&gt;d&quot;e'f&amp;amp;");
    EXPECT_EQ(xml_escape("zażółć"), "zażółć");
}

}  // namespace
