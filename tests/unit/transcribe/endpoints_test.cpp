/*
 * Checks how the transcription endpoints are built. The server region and language pick the host
 * and path of the speech WebSocket URL, and the region alone picks the polish URL. Environment
 * variables can replace the host for each region, and the region is read from settings.json under
 * HOME on every call. full_url appends a fixed query, the access token comes from the environment,
 * and parse_wss_url splits a wss URL into host, port, request target and Host header.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "support/process.h"
#include "transcribe/endpoints.h"
#include "transcribe/ws_url.h"

namespace velloquent::transcribe {
namespace {

class EndpointsTest : public ::testing::Test {
 protected:
  // Logging to stdout is off, both host overrides are cleared, and HOME points at a temporary
  // directory, so no real settings file or override leaks in.
  void SetUp() override {
    base::set_log_stdout(false);
    unsetenv("VELLOQUENT_HOST_DEFAULT");
    unsetenv("VELLOQUENT_HOST_GLOBAL");
    setenv("HOME", home_.path().c_str(), 1);
  }
  // The settings file sits at HOME/.velloquent/settings.json.
  void write_region(const std::string& json) {
    std::filesystem::create_directories(home_.path() / ".velloquent");
    testing::write_file(home_.path() / ".velloquent" / "settings.json", json);
  }
  testing::TempDir home_;
};

TEST_F(EndpointsTest, RegionAndLanguageChooseHostAndPath) {
  struct Case {
    std::string region;
    std::optional<std::string> language;
    std::string asr;
  };
  const std::string def = "wss://speech.velloquent.app";
  const std::string glob = "wss://speech-global.velloquent.app";
  // Only the exact region "global" picks the global host; "Global" and "global " fall back to
  // default. A missing language or the exact "auto" gives /asr/ws, and anything else, including
  // "AUTO" and "", gives /asr/default/ws.
  for (const auto& c : {Case{"global", std::nullopt, glob + "/asr/ws"}, Case{"Global", std::nullopt, def + "/asr/ws"},
                        Case{"global ", "auto", def + "/asr/ws"}, Case{"", "AUTO", def + "/asr/default/ws"},
                        Case{"default", "zh-cn-yue", def + "/asr/default/ws"}, Case{"global", "", glob + "/asr/default/ws"}}) {
    EXPECT_EQ(asr_ws_url_for(c.region, c.language), c.asr) << c.region;
    // The polish URL follows the region alone.
    EXPECT_EQ(polish_ws_url_for(c.region),
              (c.region == "global" ? glob : def) + "/polish-service/api/v1/realtime");
  }
}

TEST_F(EndpointsTest, SettingsAndEnvironmentAreReadOnEveryCall) {
  // With no settings file the region is the default one.
  EXPECT_EQ(asr_ws_url(std::nullopt), "wss://speech.velloquent.app/asr/ws");
  write_region(R"({"server_region":"global"})");
  EXPECT_EQ(polish_ws_url(), "wss://speech-global.velloquent.app/polish-service/api/v1/realtime");
  // The override replaces the host of the region in effect. Because settings are read on every
  // call, the later "Global" region uses VELLOQUENT_HOST_DEFAULT.
  setenv("VELLOQUENT_HOST_GLOBAL", "127.0.0.1:9443", 1);
  EXPECT_EQ(asr_ws_url("en-us"), "wss://127.0.0.1:9443/asr/default/ws");
  write_region(R"({"server_region":"Global"})");
  setenv("VELLOQUENT_HOST_DEFAULT", "localhost:8443", 1);
  EXPECT_EQ(asr_ws_url("auto"), "wss://localhost:8443/asr/ws");
}

TEST(FullUrl, QueryKeysInOrderAndNothingEncoded) {
  struct Case {
    std::optional<std::string> language;
    std::string url;
  };
  // The dt value goes in raw, followed by platform=aliyun. lang is appended for any language but
  // nullopt and the exact "auto", including an empty one.
  for (const auto& c : {Case{std::nullopt, "wss://h/p?dt=a&b c&platform=aliyun"},
                        Case{"auto", "wss://h/p?dt=a&b c&platform=aliyun"},
                        Case{"AUTO", "wss://h/p?dt=a&b c&platform=aliyun&lang=AUTO"},
                        Case{"zh-cn-yue", "wss://h/p?dt=a&b c&platform=aliyun&lang=zh-cn-yue"},
                        Case{"", "wss://h/p?dt=a&b c&platform=aliyun&lang="}}) {
    EXPECT_EQ(full_url("wss://h/p", "a&b c", c.language), c.url);
  }
}

TEST(AccessToken, ComesFromTheEnvironment) {
  unsetenv("VELLOQUENT_ACCESS_TOKEN");
  EXPECT_EQ(access_token(), "");
  setenv("VELLOQUENT_ACCESS_TOKEN", "tok", 1);
  EXPECT_EQ(access_token(), "tok");
}

TEST(WsUrl, SplitsHostPortAndTarget) {
  struct Case {
    std::string url;
    std::string host, port, target, host_header;
  };
  // The port defaults to 443, and the Host header carries the port only when the URL gave one,
  // with IPv6 in brackets. The target defaults to "/", and a space, quote or # in it is
  // percent-encoded.
  for (const auto& c : {Case{"wss://a.b/asr/ws?dt=x&platform=aliyun", "a.b", "443", "/asr/ws?dt=x&platform=aliyun", "a.b"},
                        Case{"wss://127.0.0.1:8443/p", "127.0.0.1", "8443", "/p", "127.0.0.1:8443"},
                        Case{"wss://[::1]:9000/p?q", "::1", "9000", "/p?q", "[::1]:9000"},
                        Case{"wss://h", "h", "443", "/", "h"},
                        Case{"wss://h?dt=1", "h", "443", "/?dt=1", "h"},
                        Case{"wss://h/p?dt=a b\"#", "h", "443", "/p?dt=a%20b%22%23", "h"}}) {
    auto parsed = parse_wss_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->target, c.target);
    EXPECT_EQ(parsed->host_header(), c.host_header);
  }
  // Refused: a scheme other than wss, an empty host, a port of 0, over 65535 or not numeric, and
  // an unclosed IPv6 bracket. The error text never includes the query, so the "secret" value must
  // be absent.
  for (const char* bad : {"ws://h/p", "wss:///p", "wss://h:0/p", "wss://h:99999/p", "wss://h:x/p", "wss://[::1/p"}) {
    auto parsed = parse_wss_url(std::string(bad) + "?dt=secret");
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace velloquent::transcribe
