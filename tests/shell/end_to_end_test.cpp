// The whole product as a user meets it: the real panel page in the real web
// view, over the real bridge and command layer, in a temporary home with
// the gateways on a local server.  The test build of the shell runs the
// steps the test writes (VANTREL_TEST_STEPS) in the page, one at a time, so
// the files can be checked between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "json/json.h"
#include "shell/desktop_fixture.h"
#include "support/http_test_server.h"

namespace vt_test {
namespace {

constexpr const char* kKey = "vt_e2e0123456789abcdefghijk";
constexpr const char* kCodexConfig = "# my own settings\nmodel = \"o3\"\n\n[profiles.work]\nmodel = \"o4-mini\"\n";

constexpr const char* kCodex = R"JS(
const codex = () => document.querySelector('#apps input[aria-label^="Codex"]');
)JS";

// Clicks the Codex switch and waits for the outcome the page shows below
// the list (a hint or an error; the page clears it at the click).
constexpr const char* kFlipCodex = R"JS(
await until(() => codex() && !codex().disabled, 'the Codex switch');
codex().click();
await until(() => $('notes').textContent !== '', 'the outcome of the switch');
return { checked: codex().checked, notes: $('notes').textContent };
)JS";

const char* const kSteps[] = {
    // Paste a key.
    R"JS(
await until(() => !$('signed-out').hidden, 'the signed-out view');
$('paste').open = true;
$('key').value = ')JS" "vt_e2e0123456789abcdefghijk" R"JS(';
$('key-form').requestSubmit();
await until(() => !$('signed-in').hidden, 'the signed-in view');
await until(() => codex(), 'the list of applications');
return { signedIn: true, loginMsg: $('login-msg').textContent };
)JS",
    kFlipCodex,  // on
    kFlipCodex,  // off
    // Log out: the button asks a second time itself.
    R"JS(
$('logout').click();
$('logout').click();
await until(() => !$('signed-out').hidden, 'the signed-out view');
return { signedOut: true, loginMsg: $('login-msg').textContent };
)JS",
};

class EndToEnd : public testing::TestWithParam<bool> {  // dark appearance
protected:
    void SetUp() override {
        server_.on("/claude/v1/models", ScriptedAnswer(200, R"({"data":[]})"));
        server_.on("/codex/v1/models", ScriptedAnswer(200, R"({"data":[]})"));
        server_.on("/claude/v1/account",
                   ScriptedAnswer(200, R"({"email":"ala@example.pl","plan":"pro","payment_status":"paid",)"
                                       R"("paid_until":"2027-01-31","budget_used_usd":12.5,"budget_limit_usd":100})"));
        write_file(codex_config(), kCodexConfig);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "application's output:\n%s\n%s\n", app_.stdout_text().c_str(),
                         app_.stderr_text().c_str());
        }
    }

    std::string codex_config() const { return dir_ / "home/.codex/config.toml"; }

    // Runs step `n` (from 1) in the page and gives its outcome: the step's
    // JSON answer, or a null value with the failure recorded.
    vantrel::json::Value run_step(int n) { return steps_.run(std::string(kCodex) + kSteps[n - 1]); }

    HttpTestServer server_;
    TempDir dir_;
    DesktopApp app_{dir_ / "home"};
    PageSteps steps_{dir_ / "steps", app_};
};

TEST_P(EndToEnd, PasteAKeySwitchCodexOnAndOffAndLogOut) {
    const bool dark = GetParam();
    auto env = local_endpoints(server_.url());
    env["VANTREL_TEST_STEPS"] = steps_.dir();
    if (dark) {
        write_file(dir_ / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
        env["XDG_CONFIG_HOME"] = dir_ / "config";
    }
    app_.start({}, env);  // a first run: the panel opens
    // The page has drawn its first view once it fits the window to it.
    ASSERT_TRUE(wait_until([] { return panel_state().viewable && panel_state().height != 440; }, 60000))
        << app_.stderr_text();

    auto signed_in = run_step(1);
    ASSERT_TRUE(flag(signed_in, "signedIn")) << text(signed_in, "loginMsg");
    EXPECT_EQ(read_file(store_dir(dir_ / "home") + "/key"), kKey);

    auto on = run_step(2);
    ASSERT_TRUE(flag(on, "checked")) << text(on, "notes");
    std::string config = read_file(codex_config());
    EXPECT_NE(config.find("model_provider = \"vantrel\""), std::string::npos) << config;
    EXPECT_NE(config.find("[model_providers.vantrel]"), std::string::npos) << config;
    EXPECT_NE(config.find(kKey), std::string::npos) << config;
    EXPECT_NE(config.find("# my own settings"), std::string::npos) << config;
    EXPECT_NE(panel_screenshot(std::string("end-to-end-codex-on-") + (dark ? "dark" : "light") + ".png"), "");

    auto off = run_step(3);
    ASSERT_FALSE(flag(off, "checked")) << text(off, "notes");
    EXPECT_EQ(read_file(codex_config()), kCodexConfig);

    auto out = run_step(4);
    ASSERT_TRUE(flag(out, "signedOut"));
    EXPECT_FALSE(exists(store_dir(dir_ / "home") + "/key"));
    EXPECT_EQ(read_file(codex_config()), kCodexConfig);
    EXPECT_TRUE(app_.running());
    // The page's calls went to the local server: the account behind the key
    // and the update check it makes at load.
    EXPECT_FALSE(server_.requests_to("/claude/v1/account").empty());
    EXPECT_FALSE(server_.requests_to("/desktop/latest.json").empty());
}

INSTANTIATE_TEST_SUITE_P(Appearance, EndToEnd, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace vt_test
