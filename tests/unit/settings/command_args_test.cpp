/*
 * Checks that the save_settings command's arguments decode into AppSettings, both from a parsed
 * JSON value and from the raw argument text. Every failure is a cause behind one fixed prefix. The
 * shared reader cases tie the value rules to the file rules. Object and positional records are
 * both accepted and keys other than settings are ignored.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reader_cases.h"
#include "settings/command_args.h"
#include "settings/settings.h"

using namespace velloquent::settings;
using nlohmann::json;

namespace {

// Every error from both argument decoders starts with this text, followed by the cause, e.g.
// kPrefix + "duplicate field `language`".
constexpr const char* kPrefix = "invalid args `settings` for command `save_settings`: ";

// A parsed value follows the same rules as file text and fails with the same texts, without position.
TEST(SettingsCommandArgs, SameRulesAsTheFileWithoutPosition) {
  // Only cases marked same_as_value run; each starts from the defaults and applies its change to
  // build the record expected back.
  for (const auto& c : test::accept_cases()) {
    if (!c.same_as_value) continue;
    SCOPED_TRACE(c.name);
    AppSettings expected = default_settings();
    c.change(expected);
    const auto got = decode_settings_value(json::parse(c.json));
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, expected);
  }
  // Rejections go through the full argument decoder, so the prefix is checked along with the
  // cause.
  for (const auto& c : test::reject_cases()) {
    if (!c.same_as_value) continue;
    SCOPED_TRACE(c.name);
    const auto got = decode_save_settings_args(json{{"settings", json::parse(c.json)}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kPrefix + c.error);
  }
}

TEST(SettingsCommandArgs, ArgumentErrors) {
  // The key is matched exactly, so "Settings" counts as missing. A positional record is read in
  // field order, so the third element 1 is checked against a boolean field and refused.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "command save_settings missing required key settings"},
      {json{{"Settings", json::object()}}, "command save_settings missing required key settings"},
      {json{{"settings", "x"}}, R"(invalid type: string "x", expected struct AppSettings)"},
      {json{{"settings", nullptr}}, "invalid type: null, expected struct AppSettings"},
      {json{{"settings", json::array({"en-us", "", 1})}}, "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [args, cause] : cases) {
    SCOPED_TRACE(args.dump());
    const auto got = decode_save_settings_args(args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kPrefix + cause);
  }
}

TEST(SettingsCommandArgs, DecodesObjectAndPositionalRecords) {
  AppSettings want = default_settings();
  want.language = "zh-hk";
  want.ai_services = {{"X", "Y", ""}};
  // A round trip through to_compact_json checks the object form against the full record.
  auto got = decode_save_settings_args(json{{"settings", json::parse(to_compact_json(want))}});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, want);

  // A one-element record sets only language; the rest keep their defaults, here the 13 built-in
  // services. The unknown key "other" is ignored.
  got = decode_save_settings_args(json{{"settings", json::array({"zh-hk"})}, {"other", 1}});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->language, "zh-hk");
  EXPECT_EQ(got->ai_services.size(), 13u);
}

// From the argument's own text: a repeated key is refused and the first bad key in document order is
// the one named (a parsed object would have kept one of the two and sorted the keys).
TEST(SettingsCommandArgs, TheArgumentTextIsReadLikeTheFile) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"settings":{"language":"en-us","language":"zh-hk"}})", "duplicate field `language`"},
      {R"({"settings":{"web_url":1,"direct_typing":0}})", "invalid type: integer `1`, expected a string"},
      {R"({"settings":{"sound_enabled":null,"language":null}})", "invalid type: null, expected a boolean"},
      {R"({"settings":"x"})", R"(invalid type: string "x", expected struct AppSettings)"},
      {R"({"other":{}})", "command save_settings missing required key settings"},
      {R"([{"language":"en-us"}])", "command save_settings missing required key settings"},
      {R"(5)", "command save_settings missing required key settings"},
  };
  for (const auto& [text, cause] : refused) {
    SCOPED_TRACE(text);
    const auto got = decode_save_settings_args_text(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kPrefix + cause);
  }
  // Duplicates are refused only inside the settings value: the repeated "a" under the ignored key
  // "x" passes.
  const auto got = decode_save_settings_args_text(R"({"settings":["zh-hk"],"x":{"a":1,"a":2}})");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->language, "zh-hk");
}

TEST(SettingsCommandArgs, DeepValueIsRefused) {
  json deep = json::array();
  // 300 nested arrays under "x"; only the prefix is checked, and the cause text is left open.
  for (int i = 0; i < 300; ++i) deep = json::array({deep});
  const auto got = decode_save_settings_args(json{{"settings", json{{"x", deep}}}});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with(kPrefix)) << got.error();
}

}  // namespace
