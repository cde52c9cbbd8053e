/*
 * Checks parse_manifest, which reads a release manifest's JSON text and returns the fields for one
 * platform's package. good_manifest builds a valid document with two platform entries. The fault
 * table derives most bad inputs from it by removing or retyping one field, so each such case
 * differs from a passing manifest in one place. Each fault maps to one exact error message,
 * compared in full.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velloquent::updater {
namespace {

using nlohmann::json;

// The signature values are short strings that the parser returns unchanged, as the test below
// checks.
json good_manifest() {
  return {{"version", "1.2.0"},
          {"notes", "Faster start"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://example.test/x86_64.tar.gz"}, {"signature", "c2ln"}}},
            {"linux-aarch64", {{"url", "https://example.test/aarch64.tar.gz"}, {"signature", "c2lnMg=="}}}}}};
}

TEST(Manifest, ReadsTheReleaseForEachPlatform) {
  const auto text = good_manifest().dump();
  const auto x86 = parse_manifest(text, "linux-x86_64");
  ASSERT_TRUE(x86.has_value()) << x86.error();
  EXPECT_EQ(x86->version, "1.2.0");
  EXPECT_EQ(x86->notes, "Faster start");
  EXPECT_EQ(x86->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(x86->url, "https://example.test/x86_64.tar.gz");
  EXPECT_EQ(x86->signature, "c2ln");
  const auto arm = parse_manifest(text, "linux-aarch64");
  ASSERT_TRUE(arm.has_value());
  EXPECT_EQ(arm->url, "https://example.test/aarch64.tar.gz");
}

TEST(Manifest, ThisBuildHasAPlatformKey) {
  // Holds only on the two Linux targets that the manifest names; a build for any other machine
  // fails here.
  EXPECT_TRUE(current_platform() == "linux-x86_64" || current_platform() == "linux-aarch64");
}

TEST(Manifest, EveryFaultIsAClearError) {
  // Each helper starts from a fresh copy of the good manifest, so one case's change never reaches
  // another.
  const auto without = [](const char* key) {
    auto m = good_manifest();
    m.erase(key);
    return m.dump();
  };
  const auto entry_without = [](const char* key) {
    auto m = good_manifest();
    m["platforms"]["linux-x86_64"].erase(key);
    return m.dump();
  };
  const auto with = [](const char* key, json value) {
    auto m = good_manifest();
    m[key] = std::move(value);
    return m.dump();
  };
  // Empty text, HTML and a cut-off object all fail JSON parsing with one message. An array parses
  // but is not an object, so it gets its own message. An empty platform key gets the same
  // no-package message as an unknown one, with empty quotes.
  struct Case {
    std::string text;
    std::string platform;
    std::string error;
  } const cases[] = {
      {"<html>404</html>", "linux-x86_64", "The release manifest is not JSON"},
      {"", "linux-x86_64", "The release manifest is not JSON"},
      {R"({"version": "1.0.0")", "linux-x86_64", "The release manifest is not JSON"},
      {"[1, 2]", "linux-x86_64", "The release manifest is not a JSON object"},
      {without("version"), "linux-x86_64", "The release manifest lacks the field \"version\""},
      {without("notes"), "linux-x86_64", "The release manifest lacks the field \"notes\""},
      {without("pub_date"), "linux-x86_64", "The release manifest lacks the field \"pub_date\""},
      {without("platforms"), "linux-x86_64", "The release manifest lacks the field \"platforms\""},
      {with("version", 2), "linux-x86_64", "The field \"version\" of the release manifest is not a string"},
      {with("platforms", json::array()), "linux-x86_64", "The field \"platforms\" of the release manifest is not an object"},
      {good_manifest().dump(), "linux-riscv64", "The release manifest names no package for the platform \"linux-riscv64\""},
      {good_manifest().dump(), "", "The release manifest names no package for the platform \"\""},
      {entry_without("url"), "linux-x86_64", "The package entry for \"linux-x86_64\" lacks the field \"url\""},
      {entry_without("signature"), "linux-x86_64", "The package entry for \"linux-x86_64\" lacks the field \"signature\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_manifest(c.text, c.platform);
    ASSERT_FALSE(r.has_value());
    // Compared whole, so any change in wording breaks this test.
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
}  // namespace velloquent::updater
