/*
 * Checks parse_semver and compare_precedence: strict three-part versions with optional
 * dot-separated pre-release identifiers and build metadata, and the order between them. The
 * accepting table gives the parts each text must split into. The refused list covers missing
 * parts, leading zeros, empty identifiers, stray characters, whitespace and overflow. The
 * precedence tests walk an ordered chain in both directions. order() calls value(), so a text that
 * fails to parse throws and fails the test.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace velloquent::updater {
namespace {

TEST(SemVerParse, AcceptsTheStrictForms) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre;
    const char* build;
  } const cases[] = {
      {"0.3.9", 0, 3, 9, {}, ""},
      {"10.20.30", 10, 20, 30, {}, ""},
      {"1.0.0-alpha.1", 1, 0, 0, {"alpha", "1"}, ""},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, ""},
      {"1.0.0-x-y.z--", 1, 0, 0, {"x-y", "z--"}, ""},
      {"1.0.0+20130313144700", 1, 0, 0, {}, "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, "exp.sha.5114f85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_semver(c.text);
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
  }
}

// 99999999999999999999 exceeds 2^64 − 1, so a major that overflows std::uint64_t is refused rather
// than wrapped.
TEST(SemVerParse, RefusesEverythingElse) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                           "1.2.3-alpha..1", "1.2.3+", "1.2.3-al_pha", " 1.2.3", "1.2.3 ", "-1.2.3", "1.2.x",
                           "99999999999999999999.0.0"}) {
    SCOPED_TRACE(text);
    const auto v = parse_semver(text);
    EXPECT_FALSE(v.has_value());
    // Reading error() on a held value would be wrong, so the message is checked only on failure.
    if (!v) {
      EXPECT_NE(v.error().find("not a semantic version"), std::string::npos);
    }
  }
}

std::strong_ordering order(const char* a, const char* b) {
  return compare_precedence(parse_semver(a).value(), parse_semver(b).value());
}

TEST(SemVerPrecedence, FollowsTheStandardChain) {
  // Each one ranks strictly below the next.
  const char* chain[] = {"0.3.9-rc.1", "0.3.9",       "0.3.10",       "0.4.0",       "1.0.0-alpha",
                         "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                         "1.0.0-rc.1", "1.0.0",      "2.0.0",        "2.1.0",       "2.1.1"};
  // Each neighbouring pair is checked both ways. beta.2 before beta.11 shows that numeric
  // identifiers compare as numbers. alpha before alpha.1 shows that a shorter run of equal
  // identifiers ranks lower.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
    EXPECT_EQ(order(chain[i], chain[i + 1]), std::strong_ordering::less);
    EXPECT_EQ(order(chain[i + 1], chain[i]), std::strong_ordering::greater);
  }
}

TEST(SemVerPrecedence, IgnoresBuildMetadata) {
  // Build metadata after '+' never changes the order, even when only one side has it.
  EXPECT_EQ(order("1.0.0+a", "1.0.0+b"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0", "1.0.0+build.7"), std::strong_ordering::equal);
  EXPECT_EQ(order("1.0.0-rc.1+x", "1.0.0-rc.1"), std::strong_ordering::equal);
  EXPECT_EQ(order("0.3.9", "0.3.9"), std::strong_ordering::equal);
}

}  // namespace
}  // namespace velloquent::updater
