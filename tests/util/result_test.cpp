// Result<T> and Result<void>: a value or an error, moved without copies.
#include "util/result.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace vantrel;

namespace {

TEST(Result, HoldsAValueOrAnError) {
    Result<std::string> text = "a literal converts";
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(static_cast<bool>(text));
    EXPECT_EQ(*text, "a literal converts");
    EXPECT_EQ(text->size(), 18u);
    text.value() += "!";
    EXPECT_EQ(text.value(), "a literal converts!");

    Result<std::string> failed = Error("no key");
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(static_cast<bool>(failed));
    EXPECT_EQ(failed.error().message(), "no key");

    Result<void> done;
    EXPECT_TRUE(done.ok());
    Result<void> refused = Error("refused");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "refused");
    EXPECT_TRUE(ok().ok());
}

TEST(Result, MovesOutValuesThatCannotBeCopied) {
    Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
    ASSERT_TRUE(owned.ok());
    std::unique_ptr<int> taken = std::move(owned).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);

    Result<std::unique_ptr<int>> failed = Error("none");
    Error e = std::move(failed).error();
    EXPECT_EQ(e.message(), "none");
}

TEST(Result, AnOptionalValueIsStillASuccess) {
    // "Nothing stored" is a success without a value, not an error.
    Result<std::optional<std::string>> nothing = std::optional<std::string>();
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(nothing->has_value());
}

#ifndef NDEBUG
// A debug build ends the program at once, naming the misuse and the error
// that was there instead of a value.
TEST(ResultDeathTest, MisuseEndsADebugBuildLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Result<int> failed = Error("cannot read the key file");
    EXPECT_DEATH((void)failed.value(),
                 "misused Result: value\\(\\) of a Result that holds an error \\(cannot read the key file\\)");
    EXPECT_DEATH((void)*failed, "value\\(\\) of a Result that holds an error");
    Result<int> fine = 1;
    EXPECT_DEATH((void)fine.error(), "misused Result: error\\(\\) of a Result that holds a value");
    Result<void> done;
    EXPECT_DEATH((void)done.error(), "misused Result: error\\(\\) of a Result that holds no error");
}
#endif

}  // namespace
