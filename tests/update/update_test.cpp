// The self-update facility end to end: a local server with the manifest and
// the package, a key pair made by minisign for each test, and a copy of the
// program's files in a temporary directory.
#include <dirent.h>
#include <filesystem>
#include <sys/utsname.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/json.h"
#include "support/http_test_server.h"
#include "support/test_support.h"
#include "update/minisign.h"
#include "util/path.h"
#include "update/updater.h"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using vantrel::app::UpdateInfo;
using vantrel::app::UpdateSettings;
using vt_test::HttpTestServer;
using vt_test::ScriptedAnswer;
using vt_test::TempDir;

namespace {

const std::string kManifestPath = "/desktop/latest.json";
const std::string kPackagePath = "/releases/vantrel-0.2.0-linux-x86_64.tar.gz";
const std::string kOldExe = "old program\n";
const std::string kOldShell = "old shell library\n";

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

std::string unbase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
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
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}
std::string with_line(std::string file, int n, const std::string& text) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    return file.replace(start, file.find('\n', start) - start, text);
}

void run_ok(const std::string& program, const std::vector<std::string>& args) {
    vantrel::Command cmd;
    cmd.program = program;
    cmd.args = args;
    auto r = vantrel::run_process(cmd);
    ASSERT_TRUE(r.ok()) << program << ": " << r.error().message();
    ASSERT_TRUE(r->success()) << program << " failed: " << r->err;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        pubkey = make_key("release");
        vt_test::write_file(app_dir() + "/vantrel", kOldExe, 0755);
        vt_test::write_file(app_dir() + "/libvantrel-shell.so", kOldShell, 0755);
    }

    std::string app_dir() const { return tmp / "app"; }

    // A new key pair in tmp/<name>.pub and .key; the Base64 of the public-key file.
    std::string make_key(const std::string& name) {
        run_ok("minisign", {"-G", "-W", "-p", tmp / (name + ".pub"), "-s", tmp / (name + ".key")});
        return base64(vt_test::read_file(tmp / (name + ".pub")));
    }

    // A tar.gz of the given files (written into a staging directory), as
    // scripts/make-release packs it (`members` in that order).
    std::string make_package(const std::map<std::string, std::string>& files,
                             std::vector<std::string> members = {"vantrel", "libvantrel-shell.so"}) {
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

    // The Base64 of the minisign signature file of `data`.
    std::string sign(const std::string& data, const std::string& key = "release", bool legacy = false) {
        vt_test::write_file(tmp / "signed", data);
        std::vector<std::string> args = {"-S", "-s", tmp / (key + ".key"), "-m", tmp / "signed", "-x", tmp / "signed.minisig",
                                         "-t", "vantrel 0.2.0"};
        if (legacy) args.push_back("-l");
        run_ok("minisign", args);
        return base64(vt_test::read_file(tmp / "signed.minisig"));
    }

    void serve_manifest(const vantrel::json::Value& manifest) {
        server.on(kManifestPath, ScriptedAnswer(200, vantrel::json::to_compact(manifest)));
    }
    vantrel::json::Object release(const std::string& version, const std::string& signature) {
        using vantrel::json::Object;
        return Object{{"version", version},
                      {"notes", "Poprawki."},
                      {"pub_date", "2026-12-16T12:00:00Z"},
                      {"platforms", Object{{"darwin-aarch64", Object{{"url", "https://example.invalid/x.tar.gz"},
                                                                     {"signature", "x"}}},
                                           {"linux-x86_64", Object{{"url", server.url() + kPackagePath},
                                                                   {"signature", signature}}}}}};
    }
    // Manifest 0.2.0 and its package, signed with the release key.
    UpdateInfo publish(const std::string& package) {
        std::string signature = sign(package);
        serve_manifest(release("0.2.0", signature));
        server.on(kPackagePath, ScriptedAnswer(200, package));
        return UpdateInfo{"0.2.0", "Poprawki.", server.url() + kPackagePath, signature};
    }

    UpdateSettings settings() const {
        UpdateSettings s;
        s.endpoint = server.url() + kManifestPath;
        s.pubkey = pubkey;
        s.current_version = "0.1.2";
        s.target = "linux-x86_64";
        s.install_dir = app_dir();
        s.allow_loopback_http = true;
        s.manifest_timeout = 2s;
        s.download_timeout = 2s;
        return s;
    }

    void expect_untouched() const {
        EXPECT_EQ(vt_test::read_file(app_dir() + "/vantrel"), kOldExe);
        EXPECT_EQ(vt_test::read_file(app_dir() + "/libvantrel-shell.so"), kOldShell);
        EXPECT_EQ(names_in(app_dir()), (std::vector<std::string>{"libvantrel-shell.so", "vantrel"}));
    }

    TempDir tmp;
    HttpTestServer server;
    std::string pubkey;
};

// ---- checking ----

TEST_F(Update, OffersAHigherVersionWithItsNotes) {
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
    const std::string entry = R"({"url":"https://x.invalid/p.tar.gz","signature":"c2ln"})";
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

    server.on(kManifestPath, ScriptedAnswer(302).with_header("Location", kManifestPath));
    r = vantrel::app::check_update(settings());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot fetch the update manifest: Maximum (5) redirects followed");

    server.on(kManifestPath, ScriptedAnswer(200, "{}").delayed(5s));
    UpdateSettings s = settings();
    s.manifest_timeout = 300ms;
    r = vantrel::app::check_update(s);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("cannot fetch the update manifest: Operation timed out after"));

    server.on(kManifestPath, ScriptedAnswer(200, "{").with_filler(2 * 1024 * 1024));
    r = vantrel::app::check_update(settings());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "cannot fetch the update manifest: the answer is larger than the limit of 1048576 bytes");
}

TEST_F(Update, FollowsAFewRedirects) {
    serve_manifest(release("0.2.0", "c2ln"));
    server.on("/moved", ScriptedAnswer(301).with_header("Location", kManifestPath));
    UpdateSettings s = settings();
    s.endpoint = server.url() + "/moved";
    auto r = vantrel::app::check_update(s);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->has_value());
}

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
    EXPECT_TRUE(s.install_dir.empty());
    EXPECT_FALSE(s.allow_loopback_http);
}

// ---- installing ----

TEST_F(Update, InstallReplacesTheProgramFiles) {
    for (bool legacy : {false, true}) {
        std::string package = make_package({{"vantrel", legacy ? "legacy program" : "new program\n"},
                                            {"libvantrel-shell.so", "new shell library\n"}});
        std::string signature = sign(package, "release", legacy);
        serve_manifest(release("0.2.0", signature));
        server.on(kPackagePath, ScriptedAnswer(200, package));

        auto offered = vantrel::app::check_update(settings());
        ASSERT_TRUE(offered.ok() && offered->has_value());
        auto r = vantrel::app::install_update(settings(), **offered);
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(vt_test::read_file(app_dir() + "/vantrel"), legacy ? "legacy program" : "new program\n");
        EXPECT_EQ(vt_test::read_file(app_dir() + "/libvantrel-shell.so"), "new shell library\n");
        EXPECT_EQ(vt_test::file_mode(app_dir() + "/vantrel"), 0755u);
        EXPECT_EQ(vt_test::file_mode(app_dir() + "/libvantrel-shell.so"), 0755u);
        EXPECT_EQ(names_in(app_dir()), (std::vector<std::string>{"libvantrel-shell.so", "vantrel"}));
    }
}

// The real program as the package: what is installed runs.
TEST_F(Update, InstalledProgramRuns) {
    std::string bin = vantrel::path_parent(vt_test::vantrel_exe());
    std::string package = make_package({{"vantrel", vt_test::read_file(bin + "/vantrel")},
                                        {"libvantrel-shell.so", vt_test::read_file(bin + "/libvantrel-shell.so")}});
    UpdateInfo info = publish(package);
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_TRUE(r.ok()) << r.error().message();

    TempDir home;
    vt_test::write_file(home / ".config/vantrel/key", "vt_live_0123456789abcdefABCDEF", 0600);
    auto run = vt_test::run_with_env(app_dir() + "/vantrel", {"token"}, {{"VANTREL_HOME", home.path()}});
    EXPECT_TRUE(run.success()) << run.err;
    EXPECT_EQ(run.out, "vt_live_0123456789abcdefABCDEF\n");
}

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
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Download request failed with status: 404 Not Found");
    expect_untouched();
}

// Each way a package can be wrong or fail to arrive: refused, and the
// program stays as it was.
TEST_F(Update, RefusedPackagesChangeNothing) {
    std::string package = new_package();
    UpdateInfo good = publish(package);
    make_key("other");
    std::string other_signature = sign(package, "other");
    std::string other_file = unbase64(other_signature);
    std::string own_file = unbase64(good.signature);
    // In the decoded signature line, bytes 2 to 9 are the key id.
    std::string release_key_id = unbase64(line_of(vt_test::read_file(tmp / "release.pub"), 1)).substr(2, 8);
    std::string forged = unbase64(line_of(other_file, 1)).replace(2, 8, release_key_id);
    std::string forged_signature = base64(with_line(other_file, 1, base64(forged)));
    std::string wrong_id = unbase64(line_of(own_file, 1));
    wrong_id[2] = static_cast<char>(wrong_id[2] ^ 1);
    std::string wrong_id_signature = base64(with_line(own_file, 1, base64(wrong_id)));
    std::string changed_comment = base64(with_line(own_file, 2, "trusted comment: vantrel 9.9.9"));

    std::string tampered = package;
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

    server.on(kPackagePath, ScriptedAnswer(200, package).cut_short(100));
    auto r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot download the update: transfer closed with 100 bytes remaining to read");
    expect_untouched();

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
    const std::map<std::string, std::string> both = {{"vantrel", "new"}, {"libvantrel-shell.so", "new"}};
    auto with = [&](std::string name, std::string content) {
        auto files = both;
        files[name] = content;
        return files;
    };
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
        std::filesystem::remove_all(tmp / "stage");
    }

}

TEST_F(Update, RefusesWhatIsNotAPackageOfRegularFiles) {
    UpdateInfo info = publish("plain text, signed");
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid update package: not gzip data: incorrect header check");
    expect_untouched();

    // A link in place of the program.
    vt_test::make_dirs(tmp / "stage");
    ASSERT_EQ(::symlink("/bin/sh", (tmp / "stage/vantrel").c_str()), 0);
    info = publish(make_package({{"libvantrel-shell.so", "new"}}));
    r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid update package: unexpected entry \"vantrel\"");
    expect_untouched();
}

TEST_F(Update, FailedInstallLeavesNoTemporaryFiles) {
    UpdateInfo info = publish(new_package());
    // The shell library's place is taken by a directory: the package cannot
    // go in, and the program file must not be replaced alone.
    ::unlink((app_dir() + "/libvantrel-shell.so").c_str());
    vt_test::write_file(app_dir() + "/libvantrel-shell.so/keep", "x");
    auto r = vantrel::app::install_update(settings(), info);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), StartsWith("cannot install the update: " + app_dir() + "/libvantrel-shell.so: "));
    EXPECT_EQ(vt_test::read_file(app_dir() + "/vantrel"), kOldExe);
    EXPECT_EQ(names_in(app_dir()), (std::vector<std::string>{"libvantrel-shell.so", "vantrel"}));
}

TEST_F(Update, MalformedPublicKeyIsRefusedBeforeDownloading) {
    UpdateInfo info = publish(new_package());
    UpdateSettings s = settings();
    s.pubkey = base64("untrusted comment: x\nRWQ=\n");
    auto r = vantrel::app::install_update(s, info);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the update public key is malformed");
    EXPECT_TRUE(server.requests_to(kPackagePath).empty());
    expect_untouched();
}

TEST_F(Update, MacOSPackagesAreNotInstalledHere) {
    UpdateInfo info = publish(new_package());
    UpdateSettings s = settings();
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
    const std::string kNotes = "Nowości: \"szybciej\"\n\tC:\\ścieżka\n";
};

TEST_F(MakeRelease, PublishesWhatTheUpdaterInstalls) {
    auto run = release_with("release");
    ASSERT_TRUE(run.success()) << run.err;
    UpdateSettings s = settings();
    s.target = vantrel::app::builtin_update_settings().target;
    std::string name = "vantrel-0.2.0-" + s.target + ".tar.gz";
    EXPECT_EQ(run.out, tmp / "dist/" + name + "\n" + tmp / "dist/latest.json\n");
    server.on(kManifestPath, ScriptedAnswer(200, vt_test::read_file(tmp / "dist/latest.json")));
    server.on("/releases/" + name, ScriptedAnswer(200, vt_test::read_file(tmp / "dist/" + name)));

    auto offered = vantrel::app::check_update(s);
    ASSERT_TRUE(offered.ok()) << offered.error().message();
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version, "0.2.0");
    EXPECT_EQ((*offered)->notes, "Nowości: \"szybciej\"\n\tC:\\ścieżka");
    auto r = vantrel::app::install_update(s, **offered);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(vt_test::read_file(app_dir() + "/vantrel"), "released program\n");
    EXPECT_EQ(vt_test::read_file(app_dir() + "/libvantrel-shell.so"), "released shell\n");
}

TEST_F(MakeRelease, RefusesAKeyTheBuildDoesNotTrust) {
    make_key("other");
    auto run = release_with("other");
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, HasSubstr("does not match the build's public key"));
    EXPECT_FALSE(vt_test::exists(tmp / "dist/latest.json"));
}

}  // namespace
