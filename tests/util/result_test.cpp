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

}  // namespace
