// Paths are bytes as the system gives them: joined, split and shown without
// being made absolute or valid UTF-8.
#include "util/path.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

TEST(Path, JoinPutsOneSlashBetween) {
    const struct {
        const char* base;
        const char* component;
        const char* joined;
    } cases[] = {
        {"/h", ".codex", "/h/.codex"},
        {"/h/", ".codex", "/h/.codex"},
        {"", "key", "key"},
        {"rel", "key", "rel/key"},
        {"/", "etc", "/etc"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_join(c.base, c.component), c.joined) << c.base << " + " << c.component;
}

TEST(Path, ParentAndFileNameIgnoreTrailingSlashes) {
    const struct {
        const char* path;
        const char* parent;
        const char* name;
    } cases[] = {
        {"/h/.codex/config.toml", "/h/.codex", "config.toml"},
        {"/h/.codex/", "/h", ".codex"},
        {"/h/.codex//", "/h", ".codex"},
        {"/name", "/", "name"},
        {"name", "", "name"},
        {"rel/name", "rel", "name"},
        {"/", "", ""},  // the root has no parent: walking up ends there
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
        EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    }
}

TEST(Path, DisplayReplacesOnlyBytesThatAreNotUtf8) {
    EXPECT_EQ(path_display("/h/Żółw/ключ"), "/h/Żółw/ключ");
    EXPECT_EQ(path_display("/h/\xff\xfe/key"), "/h/\xEF\xBF\xBD\xEF\xBF\xBD/key");
    EXPECT_EQ(path_display(std::string_view("/h/a\0b", 6)), std::string("/h/a\0b", 6));
}

}  // namespace
