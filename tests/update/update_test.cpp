// The self-update facility end to end: a local server with the manifest and
// the package, a key pair made by minisign for each test, and an installed
// copy in a temporary prefix (bin/vantrel, a link into lib/vantrel/0.1.2).
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/locations.h"
#include "json/json.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "update/installation.h"
#include "update/installer.h"
#include "update/minisign.h"
#include "update/updater.h"
#include "util/path.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using vantrel::app::UpdateInfo;
using vantrel::app::UpdateSettings;
using vt_test::HttpTestServer;
using vt_test::ScriptedAnswer;
using vt_test::TempDir;

namespace {

// The local server answers on these two paths; the package path's last part is the file name
// release_comment gives for 0.2.0 on linux-x86_64.
const std::string kManifestPath = "/desktop/latest.json";
const std::string kPackagePath = "/releases/vantrel-0.2.0-linux-x86_64.tar.gz";
// Contents of the running 0.1.2 pair that SetUp lays out; expect_untouched compares what the link
// names against them.
const std::string kOldExe = "old program\n";
const std::string kOldShell = "old shell library\n";

// Standard Base64 with '=' padding: three bytes at a time become a 24-bit value cut into four
// 6-bit indexes, with bytes past the end read as 0. Example: "ab" gives v = 0x616200, indexes 24,
// 22, 8, so "YWI" and one '='.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) : 0u; };
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// Reverse of base64(): each character adds 6 bits, and a byte is emitted as soon as 8 are pending;
// it stops at the first '=' and drops the bits left over. It expects only characters of the
// alphabet.
std::string unbase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        // Older bits shift out of the top of the unsigned value; only the newest `bits + 8` bits
        // are ever read back.
        v = v << 6 | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(v >> bits & 0xFF);
        }
    }
    return out;
}

// Line `n` (from 0) of a text file, and the file with that line replaced.
std::string line_of(const std::string& file, int n) {
    // Skips n line feeds to find the line's start; when no line feed follows, find gives npos and
    // substr takes the rest. Example: line_of("a\nb\nc", 1) is "b".
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}
std::string with_line(std::string file, int n, const std::string& text) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    return file.replace(start, file.find('\n', start) - start, text);
}

// A failed ASSERT here returns only from this helper; the failure is still recorded against the
// running test.
void run_ok(const std::string& program, const std::vector<std::string>& args) {
    vantrel::Command cmd;
    cmd.program = program;
    cmd.args = args;
    auto r = vantrel::run_process(cmd);
    ASSERT_TRUE(r.ok()) << program << ": " << r.error().message();
    ASSERT_TRUE(r->success()) << program << " failed: " << r->err;
}

// Every path under `dir`, relative to it, links not followed, sorted; a
// link shows as "path -> target".
std::vector<std::string> tree(const std::string& dir) {
    // Errors end the walk through the error_code instead of throwing. A directory that holds
    // something is left out, since its entries name it, so only empty ones such as
    // "lib/vantrel/backup" appear; sorting makes the result comparable to a literal list.
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink()) rel += " -> " + std::filesystem::read_symlink(it->path()).string();
        else if (it->is_directory() && !std::filesystem::is_empty(it->path())) continue;  // shown by what it holds
        paths.push_back(rel);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The tree of an installation whose link names release `version`, with
// nothing else in it.
std::vector<std::string> just_release(const std::string& version) {
    // Already in the order tree() sorts to ('b' before 'l', "libvantrel-shell.so" before
    // "vantrel"), so it can be compared with EXPECT_EQ directly.
    return {"bin/vantrel -> ../lib/vantrel/" + version + "/vantrel", "lib/vantrel/" + version + "/libvantrel-shell.so",
            "lib/vantrel/" + version + "/vantrel"};
}

class Update : public ::testing::Test {
protected:
    // The key is made first, since sign() and publish() read tmp/release.key and settings() hands
    // out pubkey.
    void SetUp() override {
        pubkey = make_key("release");
        install_release_folder("0.1.2", kOldExe, kOldShell);
    }

    std::string prefix() const { return tmp / "prefix"; }
    std::string link() const { return prefix() + "/bin/vantrel"; }

    // A release's pair in prefix/lib/vantrel/<version>, named by the link.
    void install_release_folder(const std::string& version, const std::string& exe, const std::string& shell) {
        // The old link is removed first because symlink fails on an existing name; the relative
        // target is resolved from bin, so the prefix can move as a whole.
        std::string folder = prefix() + "/lib/vantrel/" + version;
        vt_test::write_file(folder + "/vantrel", exe, 0755);
        vt_test::write_file(folder + "/libvantrel-shell.so", shell, 0755);
        vt_test::make_dirs(prefix() + "/bin");
        ::unlink(link().c_str());
        ASSERT_EQ(::symlink(("../lib/vantrel/" + version + "/vantrel").c_str(), link().c_str()), 0);
    }
    // A file of the pair the link names.
    std::string installed(const std::string& name) const {
        // canonical resolves the link, so this reads from whichever release the link names at the
        // moment, not from a fixed folder.
        return vt_test::read_file(std::filesystem::canonical(link()).parent_path() / name);
    }

    // A new key pair in tmp/<name>.pub and .key; the Base64 of the public-key file.
    std::string make_key(const std::string& name) {
        // -W leaves the secret key without a password, so sign() can run minisign without a
        // prompt. The whole .pub file, both lines, is encoded, which is the form settings().pubkey
        // carries.
        run_ok("minisign", {"-G", "-W", "-p", tmp / (name + ".pub"), "-s", tmp / (name + ".key")});
        return base64(vt_test::read_file(tmp / (name + ".pub")));
    }

    // A tar.gz of the given files (written into a staging directory), as
    // scripts/make-release packs it (`members` in that order).
    std::string make_package(const std::map<std::string, std::string>& files,
                             std::vector<std::string> members = {"vantrel", "libvantrel-shell.so"}) {
        // Members are given by name relative to the stage, so `members` can omit a written file or
        // name a link made there beforehand; the stage is not emptied between calls.
        std::string stage = tmp / "stage";
        for (const auto& [name, content] : files) vt_test::write_file(stage + "/" + name, content, 0755);
        std::string out = tmp / "package.tar.gz";
        std::vector<std::string> args = {"--format=ustar", "-czf", out, "-C", stage};
        args.insert(args.end(), members.begin(), members.end());
        run_ok("tar", args);
        return vt_test::read_file(out);
    }
    std::string new_package() {
        return make_package({{"vantrel", "new program\n"}, {"libvantrel-shell.so", "new shell library\n"}});
    }

    // The trusted comment scripts/make-release writes for a release.
    static std::string release_comment(const std::string& version, const std::string& target = "linux-x86_64") {
        // Example: release_comment("0.2.0") is "version:0.2.0" then a tab then
        // "file:vantrel-0.2.0-linux-x86_64.tar.gz"; the install tests expect both parts to be
        // compared with what is being installed.
        return "version:" + version + "\tfile:vantrel-" + version + "-" + target + ".tar.gz";
    }

    // The Base64 of the minisign signature file of `data`.
    std::string sign(const std::string& data, const std::string& key = "release", bool legacy = false,
                     const std::string& comment = release_comment("0.2.0")) {
        // The data and its signature overwrite the previous call's files. `legacy` adds minisign's
        // -l for a signature over the data itself; without it the signature is prehashed.
        vt_test::write_file(tmp / "signed", data);
        std::vector<std::string> args = {"-S", "-s", tmp / (key + ".key"), "-m", tmp / "signed", "-x", tmp / "signed.minisig",
                                         "-t", comment};
        if (legacy) args.push_back("-l");
        run_ok("minisign", args);
        return base64(vt_test::read_file(tmp / "signed.minisig"));
    }

    void serve_manifest(const vantrel::json::Value& manifest) {
        // A later `on` for the same path replaces the earlier answer, which is how the tests
        // change the manifest between calls.
        server.on(kManifestPath, ScriptedAnswer(200, vantrel::json::to_compact(manifest)));
    }
    vantrel::json::Object release(const std::string& version, const std::string& signature) {
        using vantrel::json::Object;
        // Two platforms are listed; only linux-x86_64, the settings' target, points at the local
        // server, and the other entry's placeholder values are never fetched.
        return Object{{"version", version},
                      {"notes", "Poprawki."},
                      {"pub_date", "2026-12-16T12:00:00Z"},
                      {"platforms", Object{{"darwin-aarch64", Object{{"url", "https://example.invalid/x.tar.gz"},
                                                                     {"signature", "x"}}},
                                           {"linux-x86_64", Object{{"url", server.url() + kPackagePath},
                                                                   {"signature", signature}}}}}};
    }
    // Manifest `version` and its package, signed with the release key (as
    // that release, unless another comment is given).
    UpdateInfo publish(const std::string& package, const std::string& version = "0.2.0",
                       std::optional<std::string> comment = std::nullopt) {
        // Returns what check_update would offer for this manifest, so tests can call
        // install_update without checking first.
        std::string signature = sign(package, "release", false, comment.value_or(release_comment(version)));
        serve_manifest(release(version, signature));
        server.on(kPackagePath, ScriptedAnswer(200, package));
        return UpdateInfo{version, "Poprawki.", server.url() + kPackagePath, signature};
    }

    // Generous limits: a busy machine must not make a transfer fail.
    UpdateSettings settings() const {
        // Plain HTTP is allowed because the local server has no TLS;
        // PlainHttpOnlyToTheLoopbackWhenAllowed shows server.url() is accepted while a localhost
        // URL on the same port is not.
        UpdateSettings s;
        s.endpoint = server.url() + kManifestPath;
        s.pubkey = pubkey;
        s.current_version = "0.1.2";
        s.target = "linux-x86_64";
        s.installed_link = link();
        s.allow_loopback_http = true;
        return s;
    }

    // Checks both file contents and the whole tree, so a leftover partial folder, temporary link
    // or second release also fails it.
    void expect_untouched() const {
        EXPECT_EQ(installed("vantrel"), kOldExe);
        EXPECT_EQ(installed("libvantrel-shell.so"), kOldShell);
        EXPECT_EQ(tree(prefix()), just_release("0.1.2"));
    }

    // tmp is declared first, so it is built before the server and removed after it.
    TempDir tmp;
    HttpTestServer server;
    std::string pubkey;
};

// ---- checking ----

TEST_F(Update, OffersAHigherVersionWithItsNotes) {
    // The signature is only carried through: checking reads the manifest and never verifies the
    // signature or fetches the package.
    serve_manifest(release("0.2.0", "c2ln"));
    auto r = vantrel::app::check_update(settings());
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.2.0");
    EXPECT_EQ((*r)->notes, "Poprawki.");
    EXPECT_EQ((*r)->url, server.url() + kPackagePath);
    EXPECT_EQ((*r)->signature, "c2ln");
    EXPECT_EQ(server.requests_to(kManifestPath).size(), 1u);
}

TEST_F(Update, ReleaseWithoutNotesHasNone) {
    // An absent "notes" and an explicit null both give no notes; "pub_date" is removed as well, to
    // show it is not required.
    for (bool explicit_null : {false, true}) {
        auto manifest = release("0.2.0", "c2ln");
        if (explicit_null) manifest.set("notes", nullptr);
        else manifest.remove("notes");
        manifest.remove("pub_date");
        serve_manifest(manifest);
        auto r = vantrel::app::check_update(settings());
        ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "none" : r.error().message());
        EXPECT_EQ((*r)->notes, std::nullopt);
    }
}

TEST_F(Update, NothingOfferedForTheSameOrALowerVersion) {
    // Each version ranks equal to or below 0.1.2: "0.1.2-rc.1" is a pre-release of it, and
    // "+rebuild" has no precedence.
    for (const char* version : {"0.1.2", "0.1.1", "0.1.2-rc.1", "0.1.2+rebuild", "0.0.9"}) {
        auto manifest = release(version, "c2ln");
        // Not newer: whether this platform is listed does not matter.
        manifest.find("platforms")->as_object().remove("linux-x86_64");
        serve_manifest(manifest);
        auto r = vantrel::app::check_update(settings());
        ASSERT_TRUE(r.ok()) << version << ": " << r.error().message();
        EXPECT_FALSE(r->has_value()) << version;
    }
}

struct BadManifest {
    const char* name;
    std::string body;
    std::string error;
};

TEST_F(Update, ManifestErrors) {
    // A well-formed platform entry, used in the last case under another platform so that only the
    // missing linux-x86_64 entry is wrong.
    const std::string entry = R"({"url":"https://x.invalid/p.tar.gz","signature":"c2ln"})";
    // Each body must fail with exactly this text: the manifest prefix, then the path of the field
    // as back-quoted names, then the reason.
    const BadManifest cases[] = {
        {"not JSON", "<html>Not here</html>", "invalid update manifest: not JSON: expected value at line 1 column 1"},
        {"not an object", "[]", "invalid update manifest: invalid type: sequence, expected an object"},
        {"no version", R"({"platforms":{}})", "invalid update manifest: missing field `version`"},
        {"version a number", R"({"version":2,"platforms":{}})",
         "invalid update manifest: `version`: invalid type: integer `2`, expected a string"},
        {"bad version", R"({"version":"v0.2","platforms":{}})",
         "invalid update manifest: `version`: not a semantic version: \"v0.2\""},
        {"notes a list", R"({"version":"0.2.0","notes":[],"platforms":{}})",
         "invalid update manifest: `notes`: invalid type: sequence, expected a string"},
        {"no platforms", R"({"version":"0.2.0"})", "invalid update manifest: missing field `platforms`"},
        {"no url", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})",
         "invalid update manifest: `platforms`: `linux-x86_64`: missing field `url`"},
        {"no signature", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x.invalid/p"}}})",
         "invalid update manifest: `platforms`: `linux-x86_64`: missing field `signature`"},
        {"missing platform", R"({"version":"0.2.0","platforms":{"darwin-aarch64":)" + entry + "}}",
         "the update manifest offers version 0.2.0 but no package for linux-x86_64"},
    };
    for (const BadManifest& c : cases) {
        server.on(kManifestPath, ScriptedAnswer(200, c.body));
        auto r = vantrel::app::check_update(settings());
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
}

TEST_F(Update, ManifestRequestFailures) {
    server.on(kManifestPath, ScriptedAnswer(503, "busy"));
    auto r = vantrel::app::check_update(settings());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "update manifest request failed with status: 503 Service Unavailable");

    // The 302 names its own path, so it loops; the message shows the limit is five redirects.
    server.on(kManifestPath, ScriptedAnswer(302).with_header("Location", kManifestPath));
    r = vantrel::app::check_update(settings());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot fetch the update manifest: Maximum (5) redirects followed");

    server.on(kManifestPath, ScriptedAnswer(200, "{}").delayed(5s));
    UpdateSettings s = settings();
    // The answer waits 5 s against a 300 ms timeout; the message goes on with the time spent,
    // which varies, hence StartsWith.
    s.manifest_timeout = 300ms;
    r = vantrel::app::check_update(s);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("cannot fetch the update manifest: Operation timed out after"));

    // 2 MiB of filler against the default manifest limit of 1048576 bytes (1 MiB), which these
    // settings do not change.
    server.on(kManifestPath, ScriptedAnswer(200, "{").with_filler(2 * 1024 * 1024));
    r = vantrel::app::check_update(settings());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "cannot fetch the update manifest: the answer is larger than the limit of 1048576 bytes");
}

// A single 301 from /moved is followed to the manifest.
TEST_F(Update, FollowsAFewRedirects) {
    serve_manifest(release("0.2.0", "c2ln"));
    server.on("/moved", ScriptedAnswer(301).with_header("Location", kManifestPath));
    UpdateSettings s = settings();
    s.endpoint = server.url() + "/moved";
    auto r = vantrel::app::check_update(s);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->has_value());
}

// With loopback HTTP off, the http URL is refused before any request reaches the server; with it
// on, the name "localhost" is still refused.
TEST_F(Update, PlainHttpOnlyToTheLoopbackWhenAllowed) {
    serve_manifest(release("0.2.0", "c2ln"));
    UpdateSettings s = settings();
    s.allow_loopback_http = false;
    auto r = vantrel::app::check_update(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot fetch the update manifest: not an https URL: " + s.endpoint);
    EXPECT_TRUE(server.requests().empty());

    s.allow_loopback_http = true;
    s.endpoint = "http://localhost:" + std::to_string(server.port()) + kManifestPath;
    r = vantrel::app::check_update(s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot fetch the update manifest: not an https URL: " + s.endpoint);
}

// The built-in settings: version 0.1.2, a target from uname (an x86_64 host gives "linux-x86_64"),
// an https endpoint, one minisign key of 152 Base64 characters, no installed link, no step hook
// and no loopback HTTP.
TEST_F(Update, BuiltInSettings) {
    UpdateSettings s = vantrel::app::builtin_update_settings();
    EXPECT_EQ(s.current_version, "0.1.2");
    struct utsname host;
    ASSERT_EQ(::uname(&host), 0);
    EXPECT_EQ(s.target, "linux-" + std::string(host.machine));
    // The committed public key is one minisign key.
    EXPECT_TRUE(vantrel::app::parse_minisign_key(s.pubkey).ok());
    EXPECT_THAT(s.endpoint, StartsWith("https://"));
    EXPECT_THAT(s.endpoint, testing::EndsWith("/desktop/latest.json"));
    EXPECT_EQ(s.pubkey.size(), 152u);
    EXPECT_TRUE(s.installed_link.empty());
    EXPECT_FALSE(s.before_step);
    EXPECT_FALSE(s.allow_loopback_http);
}

// ---- installing ----

// The release goes into a folder of its own beside the running one, and the
// link names it; the next start removes the former one.
TEST_F(Update, InstallsTheReleaseBesideTheRunningOneAndSwitchesTheLink) {
    // Both signature forms must install; the legacy round packs different program text so each
    // round shows it installed its own package.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        // The prefix is rebuilt each round because the previous round left the link on 0.2.0.
        std::filesystem::remove_all(prefix());
        install_release_folder("0.1.2", kOldExe, kOldShell);
        std::string package = make_package({{"vantrel", legacy ? "legacy program" : "new program\n"},
                                            {"libvantrel-shell.so", "new shell library\n"}});
        std::string signature = sign(package, "release", legacy);
        serve_manifest(release("0.2.0", signature));
        server.on(kPackagePath, ScriptedAnswer(200, package));

        auto offered = vantrel::app::check_update(settings());
        ASSERT_TRUE(offered.ok() && offered->has_value());
        auto r = vantrel::app::install_update(settings(), **offered);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(installed("vantrel"), legacy ? "legacy program" : "new program\n");
        EXPECT_EQ(installed("libvantrel-shell.so"), "new shell library\n");
        EXPECT_EQ(vt_test::file_mode(prefix() + "/lib/vantrel/0.2.0/vantrel"), 0755u);
        EXPECT_EQ(vt_test::file_mode(prefix() + "/lib/vantrel/0.2.0/libvantrel-shell.so"), 0755u);
        // The running pair stays until the program has restarted.
        EXPECT_EQ(tree(prefix()), (std::vector<std::string>{"bin/vantrel -> ../lib/vantrel/0.2.0/vantrel",
                                                            "lib/vantrel/0.1.2/libvantrel-shell.so",
                                                            "lib/vantrel/0.1.2/vantrel",
                                                            "lib/vantrel/0.2.0/libvantrel-shell.so",
                                                            "lib/vantrel/0.2.0/vantrel"}));
        // installation_at on the link stands for the restarted program's view; tidying takes the
        // install lock held on programs_dir, and afterwards only 0.2.0 remains.
        auto restarted = vantrel::app::installation_at(link());
        ASSERT_TRUE(restarted);
        auto lock = vantrel::app::InstallLock::try_take(restarted->programs_dir);
        ASSERT_TRUE(lock.ok() && lock->has_value());
        vantrel::app::tidy_installation(*restarted, **lock);
        EXPECT_EQ(tree(prefix()), just_release("0.2.0"));
    }
}

// The real program as the package: what is installed runs, through the link.
TEST_F(Update, InstalledProgramRuns) {
    // The real program and shell library are packed, so running the link with "token" shows the
    // installed pair loads and reads the key from VANTREL_HOME.
    std::string bin = vantrel::path_parent(vt_test::vantrel_exe());
    std::string package = make_package({{"vantrel", vt_test::read_file(bin + "/vantrel")},
                                        {"libvantrel-shell.so", vt_test::read_file(bin + "/libvantrel-shell.so")}});
    UpdateInfo info = publish(package);
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_TRUE(r.ok()) << r.error().message();

    TempDir home;
    vt_test::write_file(home / ".config/vantrel/key", "vt_live_0123456789abcdefABCDEF", 0600);
    auto run = vt_test::run(link(), {"token"}, {{"VANTREL_HOME", home.path()}});
    EXPECT_TRUE(run.success()) << run.err;
    EXPECT_EQ(run.out, "vt_live_0123456789abcdefABCDEF\n");
}

// The offer from the first check is kept and used after the release is taken back.
TEST_F(Update, WithdrawnBetweenCheckAndInstall) {
    UpdateInfo info = publish(new_package());
    auto first = vantrel::app::check_update(settings());
    ASSERT_TRUE(first.ok() && first->has_value());

    // The release is taken back: a fresh check offers nothing, and its
    // package, asked for all the same, is gone.
    serve_manifest(release("0.1.2", info.signature));
    server.on(kPackagePath, ScriptedAnswer(404));
    auto again = vantrel::app::check_update(settings());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value());
    // install_update is given the stale offer directly, so it still downloads, meets the 404, and
    // leaves the installation as it was.
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Download request failed with status: 404 Not Found");
    expect_untouched();
}

// Each way a package can be wrong or fail to arrive: refused, and the
// program stays as it was.
TEST_F(Update, RefusedPackagesChangeNothing) {
    // One package, with signature files made wrong in different ways; every case must fail with
    // its own text and change nothing.
    std::string package = new_package();
    UpdateInfo good = publish(package);
    make_key("other");
    std::string other_signature = sign(package, "other");
    std::string other_file = unbase64(other_signature);
    std::string own_file = unbase64(good.signature);
    // In the decoded signature line, bytes 2 to 9 are the key id.
    std::string release_key_id = unbase64(line_of(vt_test::read_file(tmp / "release.pub"), 1)).substr(2, 8);
    // The other key's signature with the release key id written in: the key id test passes, so it
    // is the signature itself that is refused.
    std::string forged = unbase64(line_of(other_file, 1)).replace(2, 8, release_key_id);
    std::string forged_signature = base64(with_line(other_file, 1, base64(forged)));
    std::string wrong_id = unbase64(line_of(own_file, 1));
    // Flipping the low bit of the first key id byte in our own signature makes the id name another
    // key.
    wrong_id[2] = static_cast<char>(wrong_id[2] ^ 1);
    std::string wrong_id_signature = base64(with_line(own_file, 1, base64(wrong_id)));
    // The trusted comment is replaced while its global signature stays, so only the comment check
    // can fail.
    std::string changed_comment = base64(with_line(own_file, 2, "trusted comment: vantrel 9.9.9"));

    std::string tampered = package;
    // Flips bit 0x20 of the middle byte, so the package changes but keeps its length.
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);

    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string signature;
        std::string error;
    };
    const Case cases[] = {
        {"another key", ScriptedAnswer(200, package), other_signature,
         "signature check failed: the package is signed with another key"},
        {"another key claiming our key id", ScriptedAnswer(200, package), forged_signature,
         "signature check failed: the signature does not match the package"},
        {"wrong key id", ScriptedAnswer(200, package), wrong_id_signature,
         "signature check failed: the package is signed with another key"},
        {"tampered package", ScriptedAnswer(200, tampered), good.signature,
         "signature check failed: the signature does not match the package"},
        {"changed trusted comment", ScriptedAnswer(200, package), changed_comment,
         "signature check failed: the trusted comment does not match its signature"},
        {"signature not Base64", ScriptedAnswer(200, package), "not base64!",
         "signature check failed: the signature is malformed: not Base64"},
        {"not a signature file", ScriptedAnswer(200, package), base64("hello\n"),
         "signature check failed: the signature is malformed: not a minisign signature file"},
        {"error status", ScriptedAnswer(500, "oops"), good.signature,
         "Download request failed with status: 500 Internal Server Error"},
        {"redirect loop", ScriptedAnswer(307).with_header("Location", kPackagePath), good.signature,
         "cannot download the update: Maximum (5) redirects followed"},
    };
    for (const Case& c : cases) {
        server.on(kPackagePath, c.answer);
        // Each case starts from the good offer and swaps only the signature; the server's package
        // answer is replaced too.
        UpdateInfo info = good;
        info.signature = c.signature;
        auto r = vantrel::app::install_update(settings(), info);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        expect_untouched();
    }
}

TEST_F(Update, DownloadsThatDoNotArriveWhole) {
    std::string package = new_package();
    UpdateInfo info = publish(package);
    UpdateSettings s = settings();

    // The server announces the whole package but sends 100 bytes less, which the message reports.
    server.on(kPackagePath, ScriptedAnswer(200, package).cut_short(100));
    auto r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot download the update: transfer closed with 100 bytes remaining to read");
    expect_untouched();

    // A limit one byte under the package's size: for a 300-byte package, 299, which the message
    // names.
    s.max_package_bytes = package.size() - 1;
    server.on(kPackagePath, ScriptedAnswer(200, package));
    r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot download the update: the answer is larger than the limit of " +
                                       std::to_string(package.size() - 1) + " bytes");
    expect_untouched();

    // A server that takes the request and never answers.
    s = settings();
    s.download_timeout = 300ms;
    server.on(kPackagePath, ScriptedAnswer(200, package).delayed(10s));
    r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("cannot download the update: Operation timed out after"));
    expect_untouched();
}

// Packages signed with the right key but holding something other than the
// two program files: refused before anything is written.
TEST_F(Update, RefusesPackagesWithOtherContent) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> members;
        std::string error;
    };
    // `both` is the valid pair; with() returns a copy with one file added or replaced.
    const std::map<std::string, std::string> both = {{"vantrel", "new"}, {"libvantrel-shell.so", "new"}};
    auto with = [&](std::string name, std::string content) {
        auto files = both;
        files[name] = content;
        return files;
    };
    // Each package is signed correctly; the entries must be exactly the two bare names, so an
    // extra file, a missing library, a subfolder entry and a "./" prefix are all refused.
    const Case cases[] = {
        {"an extra file", with("README", "hi"), {"vantrel", "libvantrel-shell.so", "README"},
         "invalid update package: unexpected entry \"README\""},
        {"no shell library", both, {"vantrel"}, "invalid update package: the package lacks libvantrel-shell.so"},
        {"a path", with("bin/vantrel", "x"), {"vantrel", "libvantrel-shell.so", "bin/vantrel"},
         "invalid update package: unexpected entry \"bin/vantrel\""},
        {"a dot path", both, {"./vantrel", "libvantrel-shell.so"},
         "invalid update package: unexpected entry \"./vantrel\""},
    };
    for (const Case& c : cases) {
        std::string package = make_package(c.files, c.members);
        UpdateInfo info = publish(package);
        auto r = vantrel::app::install_update(settings(), info);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        expect_untouched();
        // The stage is emptied so one case's files, such as the bin folder, are not there in the
        // next.
        std::filesystem::remove_all(tmp / "stage");
    }

}

TEST_F(Update, RefusesWhatIsNotAPackageOfRegularFiles) {
    // Correctly signed, but not gzip; the text after the prefix is zlib's own message.
    UpdateInfo info = publish("plain text, signed");
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid update package: not gzip data: incorrect header check");
    expect_untouched();

    // A link in place of the program.
    vt_test::make_dirs(tmp / "stage");
    // The stage's vantrel is a link to /bin/sh; make_package writes only the library, and tar
    // stores the link as a link entry, which is refused although its name is right.
    ASSERT_EQ(::symlink("/bin/sh", (tmp / "stage/vantrel").c_str()), 0);
    info = publish(make_package({{"libvantrel-shell.so", "new"}}));
    r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid update package: unexpected entry \"vantrel\"");
    expect_untouched();
}

TEST_F(Update, FailedInstallLeavesNoTemporaryFiles) {
    // After the failure the test removes its own folder; expect_untouched then shows the install
    // also removed the release folder it had unpacked.
    UpdateInfo info = publish(new_package());
    // The new link's name is taken by a folder (not ours to remove): the
    // switch cannot happen, and the unpacked release goes again.
    vt_test::write_file(prefix() + "/bin/.vantrel.link-new/keep", "x");
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "cannot install the update: " + prefix() + "/bin/.vantrel.link-new: File exists (os error 17)");
    ::unlink((prefix() + "/bin/.vantrel.link-new/keep").c_str());
    ::rmdir((prefix() + "/bin/.vantrel.link-new").c_str());
    expect_untouched();
}

TEST_F(Update, MalformedPublicKeyIsRefusedBeforeDownloading) {
    UpdateInfo info = publish(new_package());
    UpdateSettings s = settings();
    // A key file whose key line is too short: refused before any package request.
    s.pubkey = base64("untrusted comment: x\nRWQ=\n");
    auto r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the update public key is malformed");
    EXPECT_TRUE(server.requests_to(kPackagePath).empty());
    expect_untouched();
}

// Whatever the manifest says: a release not newer than the running one, or a
// package signed as another release, is not installed.
TEST_F(Update, ReleasesNotNewerOrSignedAsAnotherAreRefused) {
    // Each comment is validly signed but disagrees with the offer (an older version, another
    // target) or lacks the version and file fields.
    std::string package = new_package();
    struct Case {
        const char* name;
        std::string comment;
        std::string error;
    };
    const Case signed_as_another[] = {
        {"an older release under a newer manifest version", release_comment("0.1.5"),
         "signature check failed: the package is signed as version 0.1.5, but the update manifest offers version "
         "0.2.0"},
        {"another platform's package", release_comment("0.2.0", "linux-aarch64"),
         "signature check failed: the package is signed as vantrel-0.2.0-linux-aarch64.tar.gz, not as "
         "vantrel-0.2.0-linux-x86_64.tar.gz"},
        {"a comment that names no release", "vantrel 0.2.0 linux-x86_64",
         "signature check failed: the package's signature names no release"},
    };
    for (const Case& c : signed_as_another) {
        UpdateInfo info = publish(package, "0.2.0", c.comment);
        auto r = vantrel::app::install_update(settings(), info);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message(), c.error) << c.name;
        expect_untouched();
    }
    for (const char* version : {"0.1.2", "0.1.1", "0.1.2-rc.1", "0.1.2+rebuild"}) {
        UpdateInfo info = publish(package, version);
        // Requests are counted before the call so the check below shows a refusal comes before any
        // download.
        size_t downloads = server.requests_to(kPackagePath).size();
        auto r = vantrel::app::install_update(settings(), info);
        ASSERT_FALSE(r.ok()) << version;
        EXPECT_EQ(r.error().message(),
                  "version " + std::string(version) + " is not newer than the running version 0.1.2");
        EXPECT_EQ(server.requests_to(kPackagePath).size(), downloads) << version;
        expect_untouched();
    }
}

// A copy the system's package manager installed: offered updates are still
// shown, but nothing of it is ever rewritten, not even tidied at start.
TEST_F(Update, ACopyThePackageManagerOwnsIsNeverRewritten) {
    std::string bin = vantrel::path_parent(vt_test::vantrel_exe());
    // The real program is laid out so the link can be started below.
    install_release_folder("0.1.2", vt_test::read_file(bin + "/vantrel"), vt_test::read_file(bin + "/libvantrel-shell.so"));
    const std::string mark = prefix() + "/lib/vantrel/" + vantrel::app::kPackageMark;
    // The package mark beside the releases, plus a partial folder that a normal start would remove
    // (as in TheNextStartRemovesWhatInterruptedInstallsLeft).
    vt_test::write_file(mark, "deb\n");
    vt_test::make_dirs(prefix() + "/lib/vantrel/.partial-0.2.0-AbCdEf");
    const std::vector<std::string> before = tree(prefix());
    UpdateInfo info = publish(new_package());

    auto offered = vantrel::app::check_update(settings());
    ASSERT_TRUE(offered.ok() && offered->has_value());
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), vantrel::app::kPackageManagedText);
    EXPECT_TRUE(server.requests_to(kPackagePath).empty());

    TempDir home;
    auto start = vt_test::run(link(), {}, {{"VANTREL_HOME", home.path()}});
    // The tree is unchanged after a start, so the start-up tidy left the marked copy alone.
    EXPECT_EQ(start.code, 101) << start.err;  // no display: it ends after its start-up tidy
    EXPECT_EQ(tree(prefix()), before);

    // Without the mark, a programs folder that cannot be written is refused with the same text;
    // the mode is put back before the assertions so the temporary directory can still be removed.
    if (::geteuid() != 0) {  // root writes anywhere: only the mark tells
        ::unlink(mark.c_str());
        ::chmod((prefix() + "/lib/vantrel").c_str(), 0555);
        r = vantrel::app::install_update(settings(), info);
        ::chmod((prefix() + "/lib/vantrel").c_str(), 0755);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), vantrel::app::kPackageManagedText);
    }
}

// A build tree or an unpacked archive is no installation: nothing is
// written beside the running program.
TEST_F(Update, ACopyThatIsNotInstalledIsNotRewritten) {
    UpdateInfo info = publish(new_package());
    UpdateSettings s = settings();
    // With no installed link the running executable is used: here the test binary, whose folder
    // the message names and which must stay as it was.
    s.installed_link.clear();
    auto exe = vantrel::current_exe_path();
    ASSERT_TRUE(exe.ok());
    auto before = tree(vantrel::path_parent(*exe));
    auto r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot install the update: this copy of vantrel is not installed: it runs from " +
                                       vantrel::path_parent(*exe));
    EXPECT_EQ(tree(vantrel::path_parent(*exe)), before);
}

TEST_F(Update, OneInstallAtATime) {
    UpdateInfo info = publish(new_package());
    // The test holds the lock on the programs folder, so the install must give up rather than
    // wait.
    auto held = vantrel::app::InstallLock::try_take(prefix() + "/lib/vantrel");
    ASSERT_TRUE(held.ok() && held->has_value());
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "another update is being installed");
    expect_untouched();
}

// A ustar header of a regular file.
std::string tar_header(const std::string& name, uint64_t size) {
    // A 512-byte ustar header laid out by the POSIX offsets: name at 0, mode 100, uid 108, gid
    // 116, size 124, mtime 136, checksum 148, type 156 ('0', a regular file), magic 257 and
    // version 263.
    std::string h(512, '\0');
    h.replace(0, name.size(), name);
    auto put = [&](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
    auto octal = [](uint64_t n, int width) {
        char buf[32];
        // Zero-padded octal of the given width; the NUL that ends each field is the one already in
        // the zeroed header, since only the digits are copied.
        std::snprintf(buf, sizeof buf, "%0*llo", width, static_cast<unsigned long long>(n));
        return std::string(buf);
    };
    put(100, "0000755");
    put(108, "0000000");
    put(116, "0000000");
    put(124, octal(size, 11));
    put(136, octal(0, 11));
    h[156] = '0';
    put(257, "ustar");
    put(263, "00");
    // The checksum is the sum of all header bytes with its own eight bytes counted as spaces.
    put(148, "        ");
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    // Six octal digits, then a NUL at 154; byte 155 keeps the space written above, as ustar
    // expects.
    put(148, octal(sum, 6));
    h[154] = '\0';
    return h;
}

// A package that unpacks to 1 GiB of zeros: in the shell library's entry, or
// after the archive's end.
std::string gzip_bomb(bool in_entry) {
    constexpr uint64_t kGiB = 1ull << 30;
    z_stream zs{};
    // Window bits 16 + MAX_WBITS give a gzip wrapper; Z_RLE codes the long runs of zeros, so 1 GiB
    // packs into a small package.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_RLE), Z_OK);
    std::string out;
    std::vector<char> chunk(1 << 20, '\0');
    std::vector<char> buffer(1 << 20);
    // deflate is called again while it fills the whole output buffer, since a full buffer means
    // more output may be waiting.
    auto feed = [&](const char* data, size_t size, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs.avail_in = static_cast<uInt>(size);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
            zs.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zs, flush);
            out.append(buffer.data(), buffer.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    std::string program = "new program\n";
    // The program's data is padded to one 512-byte block.
    std::string head = tar_header("vantrel", program.size()) + program + std::string(512 - program.size(), '\0');
    // In the entry case the header claims 1 GiB and the zeros become its data; otherwise the size
    // is 0 and two zero blocks end the archive, with the zeros after them.
    head += tar_header("libvantrel-shell.so", in_entry ? kGiB : 0);
    if (!in_entry) head += std::string(1024, '\0');  // the archive's end
    feed(head.data(), head.size(), Z_NO_FLUSH);
    // 1024 chunks of 1 MiB make the 1 GiB of zeros.
    for (uint64_t done = 0; done < kGiB; done += chunk.size()) feed(chunk.data(), chunk.size(), Z_NO_FLUSH);
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// A memory figure of this process in KiB: "VmRSS" now, "VmHWM" the highest
// since the last reset.
long memory_kib(const std::string& field) {
    // Lines read like "VmRSS:" followed by spaces, a number and " kB"; stol skips the spaces and
    // stops at the unit. -1 when the field is not found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

struct Measured {
    long grown_kib = -1;  // how far resident memory rose above the start
    std::string outcome;  // "ok" or the error text
};

// install_update in a child process, measured there: the child holds none
// of what the test's other threads allocate (the local server's copy of
// what it sends).
Measured install_measured(const UpdateSettings& settings, const UpdateInfo& info, const std::string& report) {
    // The child writes its figures to `report`, since it shares no memory with the test; only its
    // exit status comes back.
    int status = vt_test::wait_child(vt_test::fork_child([&] {
        std::ofstream("/proc/self/clear_refs") << "5";  // the highest figure starts again from now
        long before = memory_kib("VmRSS");
        auto r = vantrel::app::install_update(settings, info);
        // The peak since the reset minus the resident size at the start: what install_update added
        // at most.
        long grown = memory_kib("VmHWM") - before;
        std::ofstream(report) << grown << "\n" << (r.ok() ? "ok" : r.error().message());
        return 0;
    }));
    // A child that did not exit normally with 0 leaves the report unwritten and the Measured
    // defaults in place.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    Measured m;
    std::ifstream in(report);
    in >> m.grown_kib;
    // Skips the line feed after the number so getline reads the outcome line.
    in.ignore();
    std::getline(in, m.outcome);
    return m;
}

// An install holds the package and little more: the program files are
// written as they inflate.  A signed package that expands to 1 GiB is
// refused on its first MiB, with as little.
TEST_F(Update, AnInstallHoldsLittleMoreThanThePackage) {
    // The budget is the package's size in KiB plus 16 MiB (16384 KiB); a 40 MiB package must add
    // under 56 MiB.
    std::string bin = vantrel::path_parent(vt_test::vantrel_exe());
    std::string program = make_package({{"vantrel", vt_test::read_file(bin + "/vantrel")},
                                        {"libvantrel-shell.so", vt_test::read_file(bin + "/libvantrel-shell.so")}});
    Measured installed = install_measured(settings(), publish(program), tmp / "report");
    EXPECT_EQ(installed.outcome, "ok");
    EXPECT_LT(installed.grown_kib, static_cast<long>(program.size() / 1024) + 16 * 1024) << program.size();

    // The successful install moved the link to 0.2.0; this puts it back on 0.1.2 before the
    // refused packages.
    install_release_folder("0.1.2", kOldExe, kOldShell);
    for (bool in_entry : {true, false}) {
        SCOPED_TRACE(in_entry ? "a 1 GiB entry" : "1 GiB after the archive");
        // A bomb that is correctly signed, so only the unpacked size can stop it.
        std::string bomb = gzip_bomb(in_entry);
        Measured refused = install_measured(settings(), publish(bomb), tmp / "report");
        EXPECT_EQ(refused.outcome, "invalid update package: the unpacked files are too large");
        EXPECT_LT(refused.grown_kib, static_cast<long>(bomb.size() / 1024) + 16 * 1024) << bomb.size();
        expect_untouched();
    }
}

// What the next start removes: what interrupted installs and the former
// in-place updater left, and releases the link no longer names.  What the
// link names and what runs stays, and so does anything else.
TEST_F(Update, TheNextStartRemovesWhatInterruptedInstallsLeft) {
    // 0.1.1 first, then 0.1.2, so the link ends on 0.1.2 and 0.1.1 is a release it no longer
    // names.
    install_release_folder("0.1.1", "older program\n", "older shell\n");
    install_release_folder("0.1.2", kOldExe, kOldShell);
    const std::string programs = prefix() + "/lib/vantrel";
    // Leftovers of interrupted installs (a .partial folder and a new-link name) and of the former
    // updater (.update- copies and bare program files at the top), beside a file and an empty
    // folder that must be kept.
    vt_test::write_file(programs + "/.partial-0.2.0-AbCdEf/vantrel", "half", 0755);
    vt_test::write_file(programs + "/.vantrel.update-AbCdEf", "copy", 0755);
    vt_test::write_file(programs + "/.libvantrel-shell.so.update-AbCdEf.previous", "copy", 0755);
    vt_test::write_file(programs + "/vantrel", "laid out by cmake --install", 0755);
    vt_test::write_file(programs + "/libvantrel-shell.so", "laid out by cmake --install", 0755);
    vt_test::write_file(programs + "/notes.txt", "not ours to remove");
    vt_test::make_dirs(programs + "/backup");
    ASSERT_EQ(::symlink("../lib/vantrel/0.1.1/vantrel", (prefix() + "/bin/.vantrel.link-new").c_str()), 0);

    auto installation = vantrel::app::installation_at(link());
    ASSERT_TRUE(installation);
    auto lock = vantrel::app::InstallLock::try_take(installation->programs_dir);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    vantrel::app::tidy_installation(*installation, **lock);
    std::vector<std::string> kept = just_release("0.1.2");
    kept.insert(kept.end(), {"lib/vantrel/backup", "lib/vantrel/notes.txt"});
    std::sort(kept.begin(), kept.end());
    // Only the 0.1.2 pair plus backup and notes.txt remain: the bare program files at the top of
    // the programs folder are removed too.
    EXPECT_EQ(tree(prefix()), kept);

    // A link that names nothing: every release might be the one to keep.
    install_release_folder("0.1.1", "older program\n", "older shell\n");
    ASSERT_EQ(::unlink(link().c_str()), 0);
    ASSERT_EQ(::symlink("../lib/vantrel/0.3.0/vantrel", link().c_str()), 0);
    vantrel::app::tidy_installation(*installation, **lock);
    EXPECT_TRUE(vt_test::exists(programs + "/0.1.1/vantrel"));
    EXPECT_TRUE(vt_test::exists(programs + "/0.1.2/vantrel"));
}

// Beside a program that is not installed (a build tree), the start removes
// the former in-place updater's temporary files and nothing else.
TEST_F(Update, TheStartOfACopyThatIsNotInstalledRemovesOldTemporaryFiles) {
    // A copy in a plain folder: only the names of the former updater's temporary files are
    // removed, so .vantrel.conf stays.
    std::string bin = vantrel::path_parent(vt_test::vantrel_exe());
    std::string dir = tmp / "unpacked";
    vt_test::write_file(dir + "/vantrel", vt_test::read_file(bin + "/vantrel"), 0755);
    vt_test::write_file(dir + "/libvantrel-shell.so", vt_test::read_file(bin + "/libvantrel-shell.so"), 0755);
    vt_test::write_file(dir + "/.vantrel.update-AbCdEf", "copy", 0755);
    vt_test::write_file(dir + "/.vantrel.update-AbCdEf.previous", "copy", 0755);
    vt_test::write_file(dir + "/.libvantrel-shell.so.update-XyZ123", "copy", 0755);
    vt_test::write_file(dir + "/.vantrel.conf", "someone else's");
    TempDir home;
    // Exit code 101 is the start without a display, reached after the start-up tidy.
    auto start = vt_test::run(dir + "/vantrel", {}, {{"VANTREL_HOME", home.path()}});
    EXPECT_EQ(start.code, 101) << start.err;  // no display: it ends after its start-up tidy
    EXPECT_EQ(tree(dir), (std::vector<std::string>{".vantrel.conf", "libvantrel-shell.so", "vantrel"}));
}

TEST_F(Update, MacOSPackagesAreNotInstalledHere) {
    UpdateInfo info = publish(new_package());
    UpdateSettings s = settings();
    // The package and signature are valid; only the target stops the install.
    s.target = "darwin-aarch64";
    auto r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "installing updates is not supported on this system (darwin-aarch64)");
    expect_untouched();
}

}  // namespace

namespace {

// scripts/make-release on a finished build: what it publishes is what the
// facility takes.
class MakeRelease : public Update {
protected:
    // A fake build folder whose CMakeCache gives version 0.2.0 and the fixture's public key;
    // --skip-build makes the script pack it as it is. An empty ProcessOutput is returned when the
    // script cannot be run.
    vantrel::ProcessOutput release_with(const std::string& key) {
        std::string build = tmp / "build";
        vt_test::write_file(build + "/bin/vantrel", "released program\n", 0755);
        vt_test::write_file(build + "/bin/libvantrel-shell.so", "released shell\n", 0755);
        vt_test::write_file(build + "/CMakeCache.txt", "CMAKE_PROJECT_VERSION:STATIC=0.2.0\n"
                                                       "VANTREL_UPDATE_PUBKEY:STRING=" + pubkey + "\n");
        vantrel::Command cmd;
        cmd.program = std::string(VANTREL_SOURCE_DIR) + "/scripts/make-release";
        cmd.args = {"--key", tmp / (key + ".key"), "--base-url", server.url() + "/releases/", "--notes", kNotes,
                    "--out", tmp / "dist", "--build-dir", build, "--skip-build"};
        auto r = vantrel::run_process(cmd);
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : vantrel::ProcessOutput{};
    }
    // Quotes, a tab, a backslash, non-ASCII letters and a final line feed, to show they pass
    // through the manifest's JSON; the offered notes lack only the final line feed.
    const std::string kNotes = "Nowości: \"szybciej\"\n\tC:\\ścieżka\n";
};

TEST_F(MakeRelease, PublishesWhatTheUpdaterInstalls) {
    auto run = release_with("release");
    ASSERT_TRUE(run.success()) << run.err;
    UpdateSettings s = settings();
    // The script packs for the host, so the built-in target replaces the fixture's fixed one.
    s.target = vantrel::app::builtin_update_settings().target;
    std::string name = "vantrel-0.2.0-" + s.target + ".tar.gz";
    // Standard output lists the package and the manifest, one path per line.
    EXPECT_EQ(run.out, tmp / "dist/" + name + "\n" + tmp / "dist/latest.json\n");
    // The script writes the same trusted comment as release_comment, with the host's target.
    EXPECT_EQ(line_of(vt_test::read_file(tmp / ("dist/" + name + ".minisig")), 2),
              "trusted comment: version:0.2.0\tfile:" + name);
    server.on(kManifestPath, ScriptedAnswer(200, vt_test::read_file(tmp / "dist/latest.json")));
    server.on("/releases/" + name, ScriptedAnswer(200, vt_test::read_file(tmp / "dist/" + name)));

    auto offered = vantrel::app::check_update(s);
    ASSERT_TRUE(offered.ok()) << offered.error().message();
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version, "0.2.0");
    EXPECT_EQ((*offered)->notes, "Nowości: \"szybciej\"\n\tC:\\ścieżka");
    auto r = vantrel::app::install_update(s, **offered);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(installed("vantrel"), "released program\n");
    EXPECT_EQ(installed("libvantrel-shell.so"), "released shell\n");
}

TEST_F(MakeRelease, RefusesAKeyTheBuildDoesNotTrust) {
    make_key("other");
    // The other key does not match the public key in the build's cache: the script ends with code
    // 1 and writes no manifest.
    auto run = release_with("other");
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("does not match the build's public key"));
    EXPECT_FALSE(vt_test::exists(tmp / "dist/latest.json"));
}

}  // namespace

namespace {

// The real program's files with the release they belong to appended (the
// loader reads past neither), so that a pair shows whether it is whole.
std::string marked(const std::string& file, const std::string& version) { return file + "\nrelease " + version + "\n"; }

class InterruptedInstall : public Update {
protected:
    // The text after the last "\nrelease " without the final line feed: at + 9 skips that marker
    // and size - at - 10 leaves the line feed out; for "...\nrelease 0.2.0\n" that is "0.2.0".
    // Empty when there is no mark.
    std::string release_of(const std::string& name) const {
        std::string content = installed(name);
        size_t at = content.rfind("\nrelease ");
        return at == std::string::npos ? "" : content.substr(at + 9, content.size() - at - 10);
    }
};

// The install is killed before each of its file-system steps in turn: the
// link always names a whole pair that runs, and the next start of the
// program leaves nothing but that pair.
TEST_F(InterruptedInstall, AKillBeforeAnyStepLeavesAWholePairAndTheNextStartNoDebris) {
    std::string bin = vantrel::path_parent(vt_test::vantrel_exe());
    const std::string exe = vt_test::read_file(bin + "/vantrel");
    const std::string shell = vt_test::read_file(bin + "/libvantrel-shell.so");
    // Both files of the new pair carry the 0.2.0 mark, so a mixed pair is visible.
    const std::string package =
        make_package({{"vantrel", marked(exe, "0.2.0")}, {"libvantrel-shell.so", marked(shell, "0.2.0")}});
    TempDir home;
    const std::string key = "vt_live_0123456789abcdefABCDEF";
    vt_test::write_file(home / ".config/vantrel/key", key, 0600);

    // The former releases' files are written once and linked into each
    // round's installation.
    for (const char* version : {"0.1.1", "0.1.2"}) {
        // The old pairs carry their own release marks.
        vt_test::write_file(tmp / ("pairs/" + std::string(version) + "/vantrel"), marked(exe, version), 0755);
        vt_test::write_file(tmp / ("pairs/" + std::string(version) + "/libvantrel-shell.so"), marked(shell, version), 0755);
    }
    // The old releases' files are hard links to tmp/pairs, so each round needs no new copy of the
    // large program, and removing the prefix leaves tmp/pairs in place.
    auto lay_out = [&](const std::string& version) {
        std::string folder = prefix() + "/lib/vantrel/" + version;
        vt_test::make_dirs(folder);
        for (const char* name : {"vantrel", "libvantrel-shell.so"})
            ASSERT_EQ(::link((tmp / ("pairs/" + version + "/" + name)).c_str(), (folder + "/" + name).c_str()), 0);
        vt_test::make_dirs(prefix() + "/bin");
        ::unlink(link().c_str());
        ASSERT_EQ(::symlink(("../lib/vantrel/" + version + "/vantrel").c_str(), link().c_str()), 0);
    };

    std::vector<std::string> steps;
    bool saw_old = false;
    // The hook is called before each step; on the kill_before-th call the child kills itself,
    // after recording the step's name in tmp/step. The first round that runs through without
    // reaching its count ends the loop.
    for (int kill_before = 1;; ++kill_before) {
        ASSERT_LT(kill_before, 100) << "the install never ends";
        std::filesystem::remove_all(prefix());
        // A release before the running one, and what an earlier kill left.
        lay_out("0.1.1");
        // A partial folder from an imagined earlier kill, so every round also tests its removal.
        vt_test::write_file(prefix() + "/lib/vantrel/.partial-0.1.2-AbCdEf/vantrel", "half", 0755);
        lay_out("0.1.2");
        auto installation = vantrel::app::installation_at(link());
        ASSERT_TRUE(installation);

        // Cleared each round so a stale name cannot be read.
        vt_test::write_file(tmp / "step", "");
        pid_t pid = vt_test::fork_child([&] {
            int count = 0;
            auto r = vantrel::app::install_release(*installation, "0.2.0", package, [&](std::string_view step) {
                vt_test::write_file(tmp / "step", std::string(step));
                if (++count == kill_before) ::raise(SIGKILL);
            });
            return r.ok() ? 0 : 1;
        });
        int status = vt_test::wait_child(pid);
        // A normal exit means the install reached its end; otherwise it must be the SIGKILL from
        // the hook.
        bool finished = WIFEXITED(status);
        if (finished) ASSERT_EQ(WEXITSTATUS(status), 0);
        else ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        std::string step = finished ? "(none)" : vt_test::read_file(tmp / "step");
        if (!finished) steps.push_back(step);
        SCOPED_TRACE("killed before: " + step);

        // Both files must come from the same release, the old or the new one, whatever step was
        // cut short.
        std::string version = release_of("vantrel");
        EXPECT_EQ(release_of("libvantrel-shell.so"), version);
        EXPECT_TRUE(version == "0.1.2" || version == "0.2.0") << version;
        // The pair the link names must run and read the key.
        auto token = vt_test::run(link(), {"token"}, {{"VANTREL_HOME", home.path()}});
        EXPECT_EQ(token.out, key + "\n") << token.err;

        // No display: the start tidies, loads the shell library and ends.
        auto start = vt_test::run(link(), {}, {{"VANTREL_HOME", home.path()}});
        // After the start, the tree must hold only the pair the link names: no partial folder,
        // second release or temporary link.
        EXPECT_EQ(start.code, 101);
        EXPECT_THAT(start.err, HasSubstr("cannot open the X11 display"));
        EXPECT_EQ(tree(prefix()), just_release(version));
        if (finished) {
            EXPECT_EQ(version, "0.2.0");
            break;
        }
        // At least one round must end with the old pair still in place, or the kills never came
        // before the link switch.
        saw_old = saw_old || version == "0.1.2";
    }
    EXPECT_TRUE(saw_old);
    // Every step was reached: the former releases' removal, the folder, both
    // files, the rename, the link.
    EXPECT_GE(steps.size(), 10u) << testing::PrintToString(steps);
}

}  // namespace
