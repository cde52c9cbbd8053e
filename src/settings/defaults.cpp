/*
 * Supplies the default value of every settings field. The decoder starts each record from
 * default_settings(). A single table of built-in AI-chat services feeds both the default service
 * list and the default web url, which is the table's first entry, so reordering the table changes
 * that url.
 */
#include "settings/settings.h"

namespace velloquent::settings {

namespace {

struct BuiltInService {
  const char* name;
  const char* url;
};

// The AI-chat services offered out of the box, in the order they are listed.
constexpr BuiltInService kBuiltInServices[] = {
    {"豆包", "https://www.doubao.com/"},
    {"通义千问", "https://tongyi.aliyun.com/qianwen/"},
    {"海螺 AI", "https://hailuoai.com/"},
    {"Kimi", "https://kimi.moonshot.cn/"},
    {"文心一言", "https://yiyan.baidu.com/"},
    {"智谱清言", "https://chatglm.cn/"},
    {"秘塔AI", "https://metaso.cn/"},
    {"ChatGPT", "https://chatgpt.com/"},
    {"Gemini", "https://gemini.google.com/"},
    {"Claude", "https://claude.ai/"},
    {"Cici", "https://www.cici.com/"},
    {"Poe", "https://poe.com/"},
    {"Grok", "https://grok.com/"},
};

}  // namespace

std::string default_language() { return "auto"; }
std::string default_web_shortcut() { return "CmdOrCtrl+Shift+B"; }
// Indexes entry 0, so the table must never be empty.
std::string default_web_url() { return kBuiltInServices[0].url; }
std::string default_server_region() { return "default"; }
std::string default_ui_language() { return "zh-CN"; }
std::string default_ptt_key() { return "RightCtrl"; }

std::vector<AiServiceConfig> default_ai_services() {
  std::vector<AiServiceConfig> out;
  out.reserve(std::size(kBuiltInServices));
  for (const auto& s : kBuiltInServices) {
    // Built-in services carry no logo; the third field is an empty string.
    out.push_back(AiServiceConfig{s.name, s.url, ""});
  }
  return out;
}

AppSettings default_settings() {
  // overlay_rx, overlay_ry and the web_window_* fields are not set here. They keep the values
  // AppSettings gives them on construction.
  AppSettings s;
  s.language = default_language();
  s.shortcut = "";
  s.sound_enabled = false;
  s.polish_mode = false;
  s.web_shortcut = default_web_shortcut();
  s.web_url = default_web_url();
  s.launch_at_login = false;
  // Of the boolean settings, only direct_typing defaults to true.
  s.direct_typing = true;
  s.server_region = default_server_region();
  s.ui_language = default_ui_language();
  s.ptt_key = default_ptt_key();
  s.ai_services = default_ai_services();
  return s;
}

}  // namespace velloquent::settings
