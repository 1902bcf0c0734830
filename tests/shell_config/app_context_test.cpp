// The application configuration and the page's permission set, without a
// display.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/panel_capability.h"
#include "platform/crypto.h"
#include "support/test_support.h"

namespace vt_test {
namespace {

using vantrel::app::build_app_context;
using vantrel::app::check_page_call;

TEST(AppContext, HoldsTheIdentityAndTheWindow) {
    auto c = build_app_context();
    EXPECT_EQ(c.version, "0.1.2");
    EXPECT_EQ(c.identifier, "vantrel.app");

    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "vantrel");
    EXPECT_EQ(w.width, 360.0);
    EXPECT_EQ(w.height, 440.0);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_FALSE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_TRUE(w.focus);

    EXPECT_EQ(c.assets.keys, (std::vector<std::string>{"/index.html", "/app.js", "/style.css", "/logo.png"}));
    EXPECT_EQ(c.window_icon, "/logo.png");
    EXPECT_EQ(c.window_icon_size, 32);
}

TEST(AppContext, ThePolicyCarriesTheHashOfThePageScriptBuiltIn) {
    auto c = build_app_context();
    std::string digest = vantrel::sha256(read_file(std::string(VANTREL_UI_DIR) + "/app.js"));
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(digest.data()), digest.size());
    std::string hash = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    EXPECT_EQ(c.assets.script_hash, hash);
    EXPECT_EQ(c.assets.script_hash.size(), 53u);
    EXPECT_EQ(c.csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    EXPECT_EQ(vantrel::app::served_content_security_policy(c),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' " + hash);
}

struct CallCase {
    const char* name;
    const char* window;
    const char* uri;
    const char* operation;
    const char* error;  // nullptr: allowed
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class PageCall : public testing::TestWithParam<CallCase> {};

TEST_P(PageCall, IsAllowedOrRefusedWithItsText) {
    const auto& c = GetParam();
    auto result = check_page_call(vantrel::app::panel_capability(), c.window, c.uri, c.operation);
    if (!c.error) {
        EXPECT_TRUE(result.ok()) << result.error().message();
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message(), c.error);
    }
}

constexpr const char* kPage = "vantrel://app/index.html";

INSTANTIATE_TEST_SUITE_P(
    Panel, PageCall,
    testing::Values(
        CallCase{"command", "main", kPage, "invoke", nullptr},
        CallCase{"hide", "main", kPage, "window:hide", nullptr},
        CallCase{"set_size", "main", kPage, "window:set_size", nullptr},
        CallCase{"show", "main", kPage, "window:show", "window:show is not allowed for the panel"},
        CallCase{"move", "main", kPage, "window:set_position", "window:set_position is not allowed for the panel"},
        CallCase{"close", "main", kPage, "window:close", "window:close is not allowed for the panel"},
        CallCase{"title", "main", kPage, "window:set_title", "window:set_title is not allowed for the panel"},
        CallCase{"autostart", "main", kPage, "autostart:enable", "autostart:enable is not allowed for the panel"},
        CallCase{"positioner", "main", kPage, "positioner:move_window",
                 "positioner:move_window is not allowed for the panel"},
        CallCase{"update", "main", kPage, "updater:download_and_install",
                 "updater:download_and_install is not allowed for the panel"},
        CallCase{"unknown", "main", kPage, "shell:open", "unknown operation shell:open"},
        CallCase{"other_window", "settings", kPage, "invoke", "window \"settings\" has no permissions"},
        CallCase{"remote_page", "main", "https://example.com/index.html", "invoke",
                 "page https://example.com/index.html is not an application page"},
        CallCase{"other_host", "main", "vantrel://evil/index.html", "window:hide",
                 "page vantrel://evil/index.html is not an application page"},
        CallCase{"lookalike", "main", "vantrel://app.evil/x", "invoke",
                 "page vantrel://app.evil/x is not an application page"},
        CallCase{"no_page", "main", "", "invoke", "page  is not an application page"}),
    [](const testing::TestParamInfo<CallCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vt_test
