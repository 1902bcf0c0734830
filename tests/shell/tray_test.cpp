// The tray icon as tray hosts show it: the picture on dark and light bars,
// the symbolic icon by name, a real XEmbed tray (trayer) and a desktop with
// no tray at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "shell/desktop_fixture.h"

namespace vt_test {
namespace {

constexpr int kStartMs = 30000;
constexpr const char* kSymbolicIcon = "vantrel-tray-symbolic";

class Tray : public testing::Test {
protected:
    void SetUp() override { make_dirs(home_); }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "application's standard error:\n%s\n", app_.stderr_text().c_str());
    }

    void start_with_watcher(const std::map<std::string, std::string>& env = {}) {
        ASSERT_TRUE(start_with_item(app_, watcher_, env, kStartMs));
    }

    std::string string_property(const std::string& name) {
        GVariant* value = watcher_.item_property(name);
        if (!value) return "(none)";
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }

    TempDir dir_;
    std::string home_ = dir_ / "home";
    SniWatcher watcher_;
    DesktopApp app_{dir_ / "home"};
};

// Bars of the colours trays come in.
struct Bar {
    const char* name;
    unsigned colour;
};

void PrintTo(const Bar& bar, std::ostream* out) { *out << bar.name; }

class TrayOnBar : public Tray, public testing::WithParamInterface<Bar> {};

const Bar kBars[] = {{"Black", 0x000000}, {"DarkGrey", 0x2b2b2b}, {"LightGrey", 0xe0e0e0}, {"White", 0xffffff}};

// At least a sixth of the 96 x 96 picture (about as much as the figure's
// own ink) stands out from the bar by the contrast asked of large text (3 : 1).
TEST_P(TrayOnBar, ThePictureStandsOutFromTheBar) {
    make_signed_in_home(home_);
    start_with_watcher();
    auto pixmaps = watcher_.item_pixmaps();
    ASSERT_EQ(pixmaps.size(), 1u);
    const ItemPixmap& picture = pixmaps[0];
    ASSERT_EQ(picture.argb.size(), static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4u);

    unsigned bar = GetParam().colour;
    long standing_out = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // The pixel over the bar's colour.
            unsigned argb = picture.pixel(x, y);
            unsigned alpha = argb >> 24;
            unsigned rgb = 0;
            for (int shift = 16; shift >= 0; shift -= 8) {
                unsigned over = (argb >> shift) & 0xff;
                unsigned under = (bar >> shift) & 0xff;
                rgb |= ((over * alpha + under * (255u - alpha)) / 255u) << shift;
            }
            if (contrast_ratio(relative_luminance(rgb), relative_luminance(bar)) >= 3.0) ++standing_out;
        }
    }
    EXPECT_GE(standing_out, picture.width * picture.height / 6);
}

INSTANTIATE_TEST_SUITE_P(Bars, TrayOnBar, testing::ValuesIn(kBars),
                         [](const testing::TestParamInfo<Bar>& bar) { return std::string(bar.param.name); });

// Where the icons are installed, the item names the symbolic icon, which
// hosts recolour to suit their bar, and where to find it when that is not
// a folder every host searches; a build that is not installed has no icon
// by name, and hosts take the picture.
TEST_F(Tray, TheItemNamesTheSymbolicIconWhereTheIconsAreInstalled) {
    const std::string svg = std::string(VANTREL_SOURCE_DIR) + "/app/icons/" + kSymbolicIcon + ".svg";
    const std::string in_theme = "/icons/hicolor/symbolic/apps/" + std::string(kSymbolicIcon) + ".svg";
    make_signed_in_home(home_);

    // An installed copy in a prefix of its own: P/bin/vantrel links to
    // P/lib/vantrel/vantrel, which loads its shell from beside itself.
    const std::string prefix = dir_ / "opt";
    make_dirs(prefix + "/bin");
    make_dirs(prefix + "/lib/vantrel");
    for (const char* file : {"vantrel", "libvantrel-shell.so"}) {
        std::string from = std::string(VANTREL_SHELL_TEST_DIR) + "/" + file;
        write_file(prefix + "/lib/vantrel/" + file, read_file(from), 0755);
    }
    ASSERT_EQ(::symlink("../lib/vantrel/vantrel", (prefix + "/bin/vantrel").c_str()), 0);
    write_file(prefix + "/share" + in_theme, read_file(svg));
    app_.use_program(prefix + "/bin/vantrel");
    start_with_watcher();
    EXPECT_EQ(string_property("IconName"), kSymbolicIcon);
    EXPECT_EQ(string_property("IconThemePath"), prefix + "/share/icons");
}

TEST_F(Tray, TheItemNamesTheSymbolicIconFoundInTheDataFolders) {
    const std::string svg = std::string(VANTREL_SOURCE_DIR) + "/app/icons/" + kSymbolicIcon + ".svg";
    write_file(dir_ / "share/icons/hicolor/symbolic/apps/" + kSymbolicIcon + ".svg", read_file(svg));
    make_signed_in_home(home_);
    start_with_watcher({{"XDG_DATA_DIRS", dir_ / "share" + ":/usr/share"}});
    EXPECT_EQ(string_property("IconName"), kSymbolicIcon);
    EXPECT_EQ(string_property("IconThemePath"), "");
}

TEST_F(Tray, ABuildThatIsNotInstalledOffersThePictureAlone) {
    make_signed_in_home(home_);
    start_with_watcher();
    EXPECT_EQ(string_property("IconName"), "");
    EXPECT_EQ(string_property("IconThemePath"), "");
}

TEST_F(Tray, WithNoTrayAtAllALaterStartWithAKeyOpensThePanel) {
    // Neither a StatusNotifierWatcher on the bus nor an XEmbed tray on the
    // screen: nothing would show the icon.
    make_signed_in_home(home_);
    app_.start();
    EXPECT_TRUE(wait_until([] { return panel_state().viewable; }, kStartMs));
    EXPECT_TRUE(app_.running());
}

// Whether an XEmbed tray's bar shows the icon: enough of it stands out
// from the bar's colour (a tenth of a 24 x 24 icon), or none of it.
constexpr long kIconPixels = 58;

bool icon_shown(const XEmbedTray& tray, const std::string& name) {
    std::string shot = tray.screenshot(name);
    return !shot.empty() && pixels_standing_out(shot, tray.colour(), 3.0) >= kIconPixels;
}

bool icon_gone(const XEmbedTray& tray, const std::string& name) {
    std::string shot = tray.screenshot(name);
    return !shot.empty() && pixels_standing_out(shot, tray.colour(), 3.0) == 0;
}

// The fallback icon in a real XEmbed tray.
class XEmbedTrayBar : public Tray, public testing::WithParamInterface<Bar> {};

TEST_P(XEmbedTrayBar, TheFallbackIconDocksVisiblyAndCleanly) {
    XEmbedTray tray(GetParam().colour);
    ASSERT_TRUE(tray.ready(kStartMs));
    make_signed_in_home(home_);
    app_.start();
    const std::string shot = std::string("xembed-tray-") + GetParam().name + ".png";
    EXPECT_TRUE(wait_until([&] { return icon_shown(tray, shot) || !app_.running(); }, kStartMs));
    EXPECT_TRUE(app_.running());
    // A tray is there: a start with a key shows the icon alone.
    EXPECT_FALSE(panel_state().viewable);
    EXPECT_EQ(app_.stderr_text().find("CRITICAL"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bars, XEmbedTrayBar, testing::Values(Bar{"Black", 0x000000}, Bar{"White", 0xffffff}),
                         [](const testing::TestParamInfo<Bar>& bar) { return std::string(bar.param.name); });

TEST_F(Tray, AWatcherThatComesAndGoesTakesTheIconFromTheXEmbedTrayAndGivesItBack) {
    XEmbedTray tray(0x000000);
    ASSERT_TRUE(tray.ready(kStartMs));
    make_signed_in_home(home_);
    app_.start();
    const std::string shot = "xembed-tray-watcher.png";
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(wait_until([&] { return icon_shown(tray, shot); }, kStartMs)) << "round " << round;
        SniWatcher watcher;
        ASSERT_TRUE(watcher.start());
        ASSERT_TRUE(wait_until([&] { return !watcher.items().empty(); }, kStartMs)) << "round " << round;
        ASSERT_TRUE(wait_until([&] { return icon_gone(tray, shot); }, kStartMs)) << "round " << round;
    }
    EXPECT_TRUE(wait_until([&] { return icon_shown(tray, shot); }, kStartMs));
    EXPECT_TRUE(app_.running());
    EXPECT_EQ(app_.stderr_text().find("CRITICAL"), std::string::npos);
}

}  // namespace
}  // namespace vt_test
