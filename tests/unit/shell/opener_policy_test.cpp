/*
 * Checks which addresses the opener policy lets through, and that the headless app's opener
 * applies the same rule, recording only the addresses it accepts.
 */
#include <gtest/gtest.h>

#include "shell/headless/headless_app.h"
#include "shell/opener_policy.h"

namespace velloquent::shell {
namespace {

TEST(Opener, OnlyWebAndAboutAddressesAreHandedOn) {
  // Only http and https followed by // and a host, matched case-insensitively, plus about:, are
  // allowed. A scheme without //, an empty host, other schemes and bare paths are refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://chat.example.com/", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"about:blank", true},                {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"velloquent://localhost/", false},   {"mailto:a@b", false},         {"https:", false},
      {"https://", false},                  {"", false},                   {"/usr/bin/xterm", false},
      {"ftp://example.com", false},         {"http:example.com", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(opener_allows(url), ok) << url;
}

TEST(Opener, TheHeadlessOpenerRecordsAllowedAddressesOnly) {
  headless::HeadlessApp app;
  EXPECT_TRUE(app.opener().open_url("https://example.com/chat").has_value());
  // A refused address gives an error and is left out of opened_urls.
  EXPECT_FALSE(app.opener().open_url("file:///etc/passwd").has_value());
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{"https://example.com/chat"});
}

}  // namespace
}  // namespace velloquent::shell
