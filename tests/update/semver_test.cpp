// Which manifest versions count as newer: semantic-version precedence.
#include <gtest/gtest.h>

#include "update/semver.h"

using vantrel::app::compare_semver;
using vantrel::app::parse_semver;

namespace {

// One expected ordering: the version text in `lower` must rank strictly below the one in `higher`;
// the build-metadata test reuses the pair for texts that must rank equal.
struct Order {
    const char* lower;
    const char* higher;
};

// Each pair is compared both ways, so compare_semver must give a negative result one way and a
// positive one the other, not merely differ; the last row's major number is the largest 64-bit
// unsigned value and must still parse.
TEST(SemVer, PrecedenceTable) {
    const Order cases[] = {
        {"0.1.2", "0.1.3"},
        {"0.1.2", "0.2.0"},
        {"0.9.9", "1.0.0"},
        {"1.9.0", "1.10.0"},  // numbers, not text
        {"1.0.0-alpha", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-RC", "1.0.0-rc"},  // ASCII order
        {"0.1.2", "18446744073709551615.0.0"},
    };
    for (const Order& c : cases) {
        auto lower = parse_semver(c.lower), higher = parse_semver(c.higher);
        ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
        EXPECT_LT(compare_semver(*lower, *higher), 0) << c.lower << " < " << c.higher;
        EXPECT_GT(compare_semver(*higher, *lower), 0) << c.higher << " > " << c.lower;
    }
}

// The parsed optionals are dereferenced unchecked here, so every text in this table must parse;
// the part after '+' never changes the result.
TEST(SemVer, BuildMetadataHasNoPrecedence) {
    const Order same[] = {{"1.0.0", "1.0.0+20261216"}, {"1.0.0-rc.1+a", "1.0.0-rc.1+b"}, {"0.1.2", "0.1.2"}};
    for (const Order& c : same) EXPECT_EQ(compare_semver(*parse_semver(c.lower), *parse_semver(c.higher)), 0) << c.lower;
}

// Refused: missing or extra parts, a leading zero in a numeric part or numeric pre-release
// identifier, empty identifiers, '_', spaces, a second '+', and a major one past 2^64-1; accepted
// beside them: "0a" (alphanumeric) and build "001".
TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                             "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "1.2.x",
                             "18446744073709551616.0.0", "-1.2.3", "1.2.3+a+b"}) {
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    }
    for (const char* text : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-x-y.z", "1.2.3+001", "1.2.3-rc.1+build.5"})
        EXPECT_TRUE(parse_semver(text)) << text;
}

}  // namespace
