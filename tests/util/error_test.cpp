// The error chain as callers and users meet it: texts outermost first,
// joined by ": ", over an operating-system cause that keeps its number.
#include "util/error.h"

#include <cerrno>
#include <gtest/gtest.h>

#include "util/result.h"

using namespace vantrel;

namespace {

// How errors are built up on their way out of the engine.
Result<int> read_number(bool fail) {
    if (fail) return Error::from_os(ENOENT).context("cannot read /s/key");
    return 7;
}

Result<int> load(bool fail) {
    VT_TRY_ASSIGN(int n, read_number(fail));
    return n + 1;
}

Result<void> save(bool fail) {
    VT_TRY(load(fail));
    return ok();
}

TEST(ErrorChain, IsShownOutermostFirstJoinedByColons) {
    Error e = Error("disk full").context("cannot write changes.json").context("switching Codex on");
    EXPECT_EQ(e.message(), "switching Codex on: cannot write changes.json: disk full");
    EXPECT_EQ(e.outermost(), "switching Codex on");
    EXPECT_EQ(e.chain(), (std::vector<std::string>{"switching Codex on", "cannot write changes.json", "disk full"}));
    EXPECT_EQ(e.os_code(), 0);
}

TEST(ErrorChain, AnOperatingSystemCauseKeepsItsNumberUnderEveryContext) {
    Error cause = Error::from_os(ENOENT);
    EXPECT_EQ(cause.message(), "No such file or directory (os error 2)");
    Error outer = cause.context("cannot open /h/.codex/config.toml");
    EXPECT_EQ(outer.message(), "cannot open /h/.codex/config.toml: No such file or directory (os error 2)");
    EXPECT_EQ(outer.os_code(), ENOENT);
    EXPECT_EQ(outer.outermost(), "cannot open /h/.codex/config.toml");
    // Adding context to a copy leaves the original as it was.
    EXPECT_EQ(cause.chain().size(), 1u);

    errno = EACCES;
    Error last = Error::last_os();
    EXPECT_EQ(last.os_code(), EACCES);
    EXPECT_EQ(last.message(), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_description(EACCES), "Permission denied");
}

TEST(ErrorChain, AnEmptyErrorHasNoText) {
    Error none;
    EXPECT_EQ(none.message(), "");
    EXPECT_EQ(none.outermost(), "");
    EXPECT_EQ(none.context("only context").message(), "only context");
}

TEST(ErrorChain, TravelsThroughTryUnchangedAndResultContextAddsOneText) {
    auto failed = save(true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "cannot read /s/key: No such file or directory (os error 2)");
    EXPECT_EQ(failed.error().os_code(), ENOENT);

    auto with_context = load(true).context("loading the key");
    ASSERT_FALSE(with_context.ok());
    EXPECT_EQ(with_context.error().message(),
              "loading the key: cannot read /s/key: No such file or directory (os error 2)");

    // Context on a success changes nothing.
    auto fine = load(false).context("loading the key");
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(*fine, 8);
    EXPECT_TRUE(save(false).ok());
    EXPECT_TRUE(Result<void>().context("x").ok());
}

}  // namespace
