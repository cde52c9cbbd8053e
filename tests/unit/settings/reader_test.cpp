/*
 * Runs parse_settings over the shared reader cases and pins down its error texts. An accepted text
 * must give default_settings() with the case's change applied. A rejected text must fail with the
 * case's error text followed by a position suffix. Further tests fix exact line and column
 * numbers, require a position on syntax failures too, and show that a trailing newline and
 * moderate nesting are accepted.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "reader_cases.h"
#include "settings/settings.h"

using namespace velloquent::settings;

namespace {

// Anchored at the end: the position must be the final text of the error.
const std::regex kPositionSuffix(R"( at line \d+ column \d+$)");

TEST(SettingsReader, AcceptedForms) {
  for (const auto& c : test::accept_cases()) {
    SCOPED_TRACE(c.name);
    AppSettings expected = default_settings();
    c.change(expected);
    const auto got = parse_settings(c.json);
    ASSERT_TRUE(got.has_value()) << got.error();
    // The pretty form is printed only on mismatch, to show which field differs.
    EXPECT_EQ(*got, expected) << to_pretty_json(*got);
  }
}

TEST(SettingsReader, ErrorsFailTheWholeReadAndNameTheirPosition) {
  for (const auto& c : test::reject_cases()) {
    SCOPED_TRACE(c.name);
    const auto got = parse_settings(c.json);
    // The streamed message is built only when the assertion fails, which is exactly when *got
    // holds a record.
    ASSERT_FALSE(got.has_value()) << to_compact_json(*got);
    // Requiring the exact case text right before " at line " rejects extra words as well as a
    // wrong message.
    EXPECT_TRUE(got.error().starts_with(c.error + " at line ")) << got.error();
    EXPECT_TRUE(std::regex_search(got.error(), kPositionSuffix)) << got.error();
  }
}

TEST(SettingsReader, PositionCountsLinesAndColumns) {
  EXPECT_EQ(parse_settings("{\n  \"language\": null\n}").error(),
            "invalid type: null, expected a string at line 2 column 18");
  EXPECT_EQ(parse_settings("{\"language\":\"a\",\n\"language\":\"b\"}").error(),
            "duplicate field `language` at line 2 column 10");
}

// Text that is not one well-formed JSON value: the reader's own syntax texts, always with a position.
TEST(SettingsReader, SyntaxErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty text", ""},
      {"only whitespace", " \n "},
      {"unclosed object", "{"},
      {"text after the value", "{} x"},
      {"second value", "{}{}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"comment", "/* c */ {}"},
      {"trailing comma", R"({"language":"a",})"},
      {"single quotes", "{'language':'a'}"},
      {"number out of range", R"({"overlay_rx":1e400})"},
      {"leading zero", R"({"overlay_rx":01})"},
      {"bad escape", R"({"language":"\x"})"},
      {"lone surrogate", R"({"language":"\ud800"})"},
      {"raw control character", "{\"language\":\"a\x01\"}"},
      {"malformed UTF-8 in a text", "{\"language\":\"\xC3\x28\"}"},
      {"deep nesting in an ignored key", "{\"x\":" + std::string(300, '[') + std::string(300, ']') + "}"},
  };
  // Each syntax failure still carries a position, even for empty input or malformed UTF-8 inside a
  // string.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const auto got = parse_settings(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(std::regex_search(got.error(), kPositionSuffix)) << got.error();
  }
}

TEST(SettingsReader, TrailingNewlineAndNestingWithinTheLimitAreFine) {
  EXPECT_TRUE(parse_settings("{}\n").has_value());
  // 100 nested arrays inside an ignored key are accepted while 300 are rejected, so the nesting
  // limit lies between those depths. A trailing "\r\n" counts as whitespace.
  EXPECT_TRUE(parse_settings("{\"x\":" + std::string(100, '[') + std::string(100, ']') + "}\r\n").has_value());
}

}  // namespace
