#include <nlohmann/json.hpp>

#include "settings/settings.h"

namespace velloquent::settings {

namespace {

using ordered_json = nlohmann::ordered_json;
using nlohmann::json;

constexpr int kPrettyIndent = 2;
constexpr int kCompact = -1;

ordered_json number_or_null(const std::optional<double>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json service_tree(const AiServiceConfig& s) {
  ordered_json o = ordered_json::object();
  o["name"] = s.name;
  o["url"] = s.url;
  o["logo"] = s.logo;
  return o;
}

ordered_json services_tree(const std::vector<AiServiceConfig>& services) {
  ordered_json a = ordered_json::array();
  for (const auto& s : services) a.push_back(service_tree(s));
  return a;
}

// Members in declaration order; absent values as null. The writer prints numbers in their shortest
// round-trip form (1.0, 1e+20), non-finite numbers as null, and escapes only what JSON requires.
ordered_json settings_tree(const AppSettings& s) {
  ordered_json o = ordered_json::object();
  o["language"] = s.language;
  o["shortcut"] = s.shortcut;
  o["sound_enabled"] = s.sound_enabled;
  o["overlay_rx"] = number_or_null(s.overlay_rx);
  o["overlay_ry"] = number_or_null(s.overlay_ry);
  o["polish_mode"] = s.polish_mode;
  o["web_shortcut"] = s.web_shortcut;
  o["web_url"] = s.web_url;
  o["launch_at_login"] = s.launch_at_login;
  o["direct_typing"] = s.direct_typing;
  o["server_region"] = s.server_region;
  o["ui_language"] = s.ui_language;
  o["ptt_key"] = s.ptt_key;
  o["ai_services"] = services_tree(s.ai_services);
  o["web_window_x"] = number_or_null(s.web_window_x);
  o["web_window_y"] = number_or_null(s.web_window_y);
  o["web_window_w"] = number_or_null(s.web_window_w);
  o["web_window_h"] = number_or_null(s.web_window_h);
  o["web_window_url"] = s.web_window_url ? ordered_json(*s.web_window_url) : ordered_json(nullptr);
  return o;
}

std::string dump(const ordered_json& tree, int indent) {
  return tree.dump(indent, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

}  // namespace

std::string to_pretty_json(const AppSettings& settings) { return dump(settings_tree(settings), kPrettyIndent); }

std::expected<std::string, std::string> try_pretty_json(const AppSettings& settings) {
  try {
    return settings_tree(settings).dump(kPrettyIndent, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string to_compact_json(const AppSettings& settings) { return dump(settings_tree(settings), kCompact); }

std::string to_compact_json(const std::vector<AiServiceConfig>& services) {
  return dump(services_tree(services), kCompact);
}

}  // namespace velloquent::settings
