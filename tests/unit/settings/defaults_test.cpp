/*
 * Pins default_settings key by key, the built-in AI services in order, and that the default
 * providers build a new value on every call.
 */
#include <gtest/gtest.h>

#include "settings/settings.h"

using namespace velloquent::settings;

namespace {

TEST(SettingsDefaults, EveryKeyAtItsDefault) {
  const AppSettings s = default_settings();
  EXPECT_EQ(s.language, "auto");
  EXPECT_EQ(s.shortcut, "");
  EXPECT_FALSE(s.sound_enabled);
  EXPECT_FALSE(s.polish_mode);
  EXPECT_FALSE(s.launch_at_login);
  EXPECT_TRUE(s.direct_typing);
  EXPECT_EQ(s.web_shortcut, "CmdOrCtrl+Shift+B");
  EXPECT_EQ(s.server_region, "default");
  EXPECT_EQ(s.ui_language, "zh-CN");
  EXPECT_EQ(s.ptt_key, "RightCtrl");
  // Overlay position and web window geometry are optional and start unset.
  for (const auto* v : {&s.overlay_rx, &s.overlay_ry, &s.web_window_x, &s.web_window_y, &s.web_window_w,
                        &s.web_window_h}) {
    EXPECT_FALSE(v->has_value());
  }
  EXPECT_FALSE(s.web_window_url.has_value());
}

TEST(SettingsDefaults, BuiltInServicesInOrderWithHttpsAddresses) {
  const std::vector<std::string> names = {"豆包",     "通义千问", "海螺 AI", "Kimi",   "文心一言",
                                          "智谱清言", "秘塔AI",   "ChatGPT", "Gemini", "Claude",
                                          "Cici",     "Poe",      "Grok"};
  const auto services = default_settings().ai_services;
  ASSERT_EQ(services.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(services[i].name, names[i]);
    EXPECT_TRUE(services[i].url.starts_with("https://")) << services[i].url;
    EXPECT_EQ(services[i].logo, "");
  }
  // The default web_url is the first built-in service's address, both in the record and from
  // default_web_url.
  EXPECT_EQ(default_settings().web_url, services.front().url);
  EXPECT_EQ(default_web_url(), services.front().url);
}

TEST(SettingsDefaults, ProvidersReturnFreshValues) {
  // Clearing the returned list must not change the next call's result, so no shared list is handed
  // out.
  auto list = default_ai_services();
  list.clear();
  EXPECT_EQ(default_ai_services().size(), 13u);
  EXPECT_EQ(default_settings(), default_settings());
}

}  // namespace
