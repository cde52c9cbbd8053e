/*
 * Checks that to_compact_json and to_pretty_json write exactly the expected bytes: the pretty
 * defaults against a fixture file, the compact layout, number texts and string escapes. Records
 * written in either form must read back through parse_settings to the same record. A randomised
 * test requires each number text to have no more significant digits than the standard shortest
 * form and to read back exactly.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <limits>

#include "settings/json_writer.h"
#include "settings/settings.h"
#include "support/process.h"

using namespace velloquent::settings;
using velloquent::testing::read_file;

namespace {

// Fixtures are found under VELLOQUENT_SOURCE_DIR, or under the working directory when it is unset.
std::string fixture(const std::string& name) {
  const char* root = std::getenv("VELLOQUENT_SOURCE_DIR");
  return read_file(std::filesystem::path(root ? root : ".") / "tests/fixtures/settings" / name);
}

TEST(SettingsWriter, PrettyFormOfTheDefaultsByteForByte) {
  const std::string expected = fixture("default_settings.json");
  // The fixture must have content, so the byte comparison cannot pass against an empty text.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(to_pretty_json(default_settings()), expected);
  // Two-space indent and ": " separators; the last key has no comma, and no newline follows the
  // closing brace.
  EXPECT_TRUE(to_pretty_json(default_settings()).starts_with("{\n  \"language\": \"auto\",\n"));
  EXPECT_TRUE(to_pretty_json(default_settings()).ends_with("\n  \"web_window_url\": null\n}"));
}

TEST(SettingsWriter, CompactFormByteForByte) {
  AppSettings s = default_settings();
  s.ai_services = {{"X", "https://x.test/", "https://x.test/x.png"}};
  s.overlay_rx = 0.25;
  s.overlay_ry = 1.0;
  s.web_window_url = "https://w.test/";
  // Compact form: no spaces, keys in field order, absent optional numbers written as null, and
  // whole numbers keep ".0", as 1.0 shows.
  EXPECT_EQ(to_compact_json(s),
            R"({"language":"auto","shortcut":"","sound_enabled":false,"overlay_rx":0.25,"overlay_ry":1.0,)"
            R"("polish_mode":false,"web_shortcut":"CmdOrCtrl+Shift+B","web_url":"https://www.doubao.com/",)"
            R"("launch_at_login":false,"direct_typing":true,"server_region":"default","ui_language":"zh-CN",)"
            R"("ptt_key":"RightCtrl","ai_services":[{"name":"X","url":"https://x.test/","logo":"https://x.test/x.png"}],)"
            R"("web_window_x":null,"web_window_y":null,"web_window_w":null,"web_window_h":null,)"
            R"("web_window_url":"https://w.test/"})");
  // A service list on its own is written as objects with all three keys; an empty logo stays "".
  EXPECT_EQ(to_compact_json(std::vector<AiServiceConfig>{{"a", "b", ""}, {"c", "d", "e"}}),
            R"([{"name":"a","url":"b","logo":""},{"name":"c","url":"d","logo":"e"}])");
  EXPECT_EQ(to_compact_json(std::vector<AiServiceConfig>{}), "[]");
}

TEST(SettingsWriter, EmptyServiceListIsWrittenAsBrackets) {
  AppSettings s = default_settings();
  s.ai_services.clear();
  // An empty list is written inline as [] and must read back empty rather than as the default
  // list.
  EXPECT_NE(to_pretty_json(s).find("\n  \"ai_services\": [],\n"), std::string::npos);
  const auto back = parse_settings(to_pretty_json(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->ai_services.empty());
}

TEST(SettingsWriter, NumberForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole values get ".0". 123456789012345.0 stays decimal while 1e15 switches to "1e+15". 0.0001
  // stays decimal while 1e-5 becomes "1e-05", with at least two exponent digits. NaN and both
  // infinities become null.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},      {0.0, "0.0"},         {-0.0, "-0.0"},   {0.5, "0.5"},
      {0.1, "0.1"},      {123456.789, "123456.789"}, {-2.0, "-2.0"}, {1e20, "1e+20"},
      {1.5e-7, "1.5e-07"}, {std::nan(""), "null"}, {inf, "null"},  {-inf, "null"},
      {0.001, "0.001"},  {0.0001, "0.0001"},  {1e-5, "1e-05"},  {123456789012345.0, "123456789012345.0"},
      {1e15, "1e+15"},   {1.5e300, "1.5e+300"}, {5e-324, "5e-324"},
      // Some round-trip algorithms give 17 digits here; 16 are enough.
      {-3.5561693938148423e-26, "-3.556169393814842e-26"},
  };
  for (const auto& [value, text] : cases) {
    AppSettings s = default_settings();
    s.web_window_x = value;
    const std::string out = to_compact_json(s);
    EXPECT_NE(out.find("\"web_window_x\":" + text + ","), std::string::npos) << text << " in " << out;
    // Non-finite values are written as null, which reads back as absent, so they are not read
    // back.
    if (std::isfinite(value)) {
      const auto back = parse_settings(out);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back->web_window_x, value);
      // -0.0 equals 0.0 under ==, so only the sign bit shows that "-0.0" kept its sign.
      EXPECT_EQ(std::signbit(*back->web_window_x), std::signbit(value));
    }
  }
}

TEST(SettingsWriter, StringEscaping) {
  AppSettings s = default_settings();
  s.shortcut = std::string("\"\\\b\t\n\f\r\x01\x1f\x7f/é😀") + std::string(1, '\0');
  EXPECT_NE(to_compact_json(s).find(R"("shortcut":"\"\\\b\t\n\f\r\u0001\u001f)" "\x7f/é😀" R"(\u0000",)"),
            std::string::npos)
      << to_compact_json(s);
  const auto back = parse_settings(to_pretty_json(s));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->shortcut, s.shortcut);
}

TEST(SettingsWriter, RoundTripOfAFullRecord) {
  // Aggregate order is field order. The record includes an empty service, the smallest subnormal,
  // 1e300 and quotes inside the URL.
  const AppSettings s{"zh-cn-yue", "Ctrl+Alt+R", true, 0.125, 1.75, true, "Alt+W", "", true, false, "Global",
                      "zh-TW",     "RightAlt",   {{"n", "u", "l"}, {"", "", ""}}, -1.0, 2.5, 1e300, 5e-324,
                      std::string("https://w.test/?q=\"x\"")};
  const auto back = parse_settings(to_pretty_json(s));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(parse_settings(to_compact_json(s)).value(), s);
}

TEST(SettingsWriter, MalformedUtf8FailsTheStrictFormOnly) {
  AppSettings s = default_settings();
  s.language = "\xC3\x28";
  // The strict form reports malformed UTF-8 as a failure instead of writing it.
  EXPECT_FALSE(try_pretty_json(s).has_value());
  // The lenient form still writes, putting substitute bytes where the bad sequence was and keeping
  // the following '('.
  EXPECT_NE(to_pretty_json(s).find("\"language\": \"\xEF\xBF\xBD("), std::string::npos) << to_pretty_json(s);
  // On valid text both forms give the same bytes.
  EXPECT_EQ(try_pretty_json(default_settings()).value(), to_pretty_json(default_settings()));
}

// Shortest: no written number has more significant digits than the fewest that read back exactly.
TEST(SettingsWriter, NumbersAreShortestAndReadBack) {
  // A fixed seed keeps every run's samples the same.
  std::mt19937_64 rng(20261216);
  constexpr int kSamples = 20000;
  constexpr int kWholeRecordEvery = 200;
  // Counts significant digits: keep the digits before any 'e', then strip leading and trailing
  // zeros. "1.5e-07" gives "15", so 2; "0.001" gives "0001", then "1", so 1.
  const auto significant = [](std::string_view t) {
    std::string d;
    for (char c : t.substr(0, t.find('e'))) {
      if (c >= '0' && c <= '9') d += c;
    }
    // For an all-zero text such as "0.0", find_first_not_of returns npos, and the min turns that
    // into erasing every digit.
    d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
    while (!d.empty() && d.back() == '0') d.pop_back();
    return d.size();
  };
  for (int i = 0; i < kSamples; ++i) {
    const std::uint64_t bits = rng();
    double value = 0;
    // Random bit patterns reach every exponent, including subnormals. NaN and infinity patterns
    // are skipped below.
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = detail::number_json(value);
    char shortest[64];
    // to_chars without a precision gives the shortest text that reads back exactly, which is the
    // digit count to match.
    const auto r = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
    ASSERT_EQ(significant(text), significant(std::string_view(shortest, r.ptr))) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, value) << text;
    // Every 200th sample also makes a full trip through a record's compact form.
    if (i % kWholeRecordEvery == 0) {
      AppSettings s = default_settings();
      s.overlay_rx = value;
      ASSERT_EQ(parse_settings(to_compact_json(s)).value().overlay_rx, value) << text;
    }
  }
}

}  // namespace
