/*
 * Serializes AppSettings and service lists through JsonEmitter. emit_settings fixes the key names
 * and their order, and the public functions differ only in layout and in how malformed UTF-8 is
 * handled: the Replace writers always return text, while try_pretty_json can fail.
 */
#include "settings/json_writer.h"
#include "settings/settings.h"

namespace velloquent::settings {

namespace {

using detail::JsonEmitter;

// Unset values are written as null, and number_json also writes non-finite values as null.
void emit_optional(JsonEmitter& out, const std::optional<double>& v) {
  if (v) {
    out.number(*v);
  } else {
    out.null();
  }
}

void emit_service(JsonEmitter& out, const AiServiceConfig& s) {
  out.begin_object();
  out.key("name");
  out.string(s.name);
  out.key("url");
  out.string(s.url);
  out.key("logo");
  // The logo is written even when it is empty, so each service object always has all three keys.
  out.string(s.logo);
  out.end_object();
}

void emit_services(JsonEmitter& out, const std::vector<AiServiceConfig>& services) {
  out.begin_array();
  for (const auto& s : services) emit_service(out, s);
  out.end_array();
}

// All 19 members in declaration order; absent values as null.
void emit_settings(JsonEmitter& out, const AppSettings& s) {
  out.begin_object();
  out.key("language");
  out.string(s.language);
  out.key("shortcut");
  out.string(s.shortcut);
  out.key("sound_enabled");
  out.boolean(s.sound_enabled);
  out.key("overlay_rx");
  emit_optional(out, s.overlay_rx);
  out.key("overlay_ry");
  emit_optional(out, s.overlay_ry);
  out.key("polish_mode");
  out.boolean(s.polish_mode);
  out.key("web_shortcut");
  out.string(s.web_shortcut);
  out.key("web_url");
  out.string(s.web_url);
  out.key("launch_at_login");
  out.boolean(s.launch_at_login);
  out.key("direct_typing");
  out.boolean(s.direct_typing);
  out.key("server_region");
  out.string(s.server_region);
  out.key("ui_language");
  out.string(s.ui_language);
  out.key("ptt_key");
  out.string(s.ptt_key);
  out.key("ai_services");
  emit_services(out, s.ai_services);
  out.key("web_window_x");
  emit_optional(out, s.web_window_x);
  out.key("web_window_y");
  emit_optional(out, s.web_window_y);
  out.key("web_window_w");
  emit_optional(out, s.web_window_w);
  out.key("web_window_h");
  emit_optional(out, s.web_window_h);
  out.key("web_window_url");
  // An unset web_window_url is written as null, while a set one is written as a string even when
  // it is empty.
  if (s.web_window_url) {
    out.string(*s.web_window_url);
  } else {
    out.null();
  }
  out.end_object();
}

std::string settings_text(const AppSettings& s, JsonEmitter::Layout layout) {
  // With Replace the emitter never fails, so ok() is not checked.
  JsonEmitter out(layout, JsonEmitter::Malformed::Replace);
  emit_settings(out, s);
  return out.take();
}

}  // namespace

std::string to_pretty_json(const AppSettings& settings) { return settings_text(settings, JsonEmitter::Layout::Pretty); }

std::expected<std::string, std::string> try_pretty_json(const AppSettings& settings) {
  JsonEmitter out(JsonEmitter::Layout::Pretty, JsonEmitter::Malformed::Fail);
  emit_settings(out, settings);
  // The message does not say which field held the bad text, and the partly built output is
  // dropped.
  if (!out.ok()) return std::unexpected(std::string("a text of the record is not valid UTF-8"));
  return out.take();
}

std::string to_compact_json(const AppSettings& settings) {
  return settings_text(settings, JsonEmitter::Layout::Compact);
}

std::string to_compact_json(const std::vector<AiServiceConfig>& services) {
  // The array is the top-level value, with no surrounding object.
  JsonEmitter out(JsonEmitter::Layout::Compact, JsonEmitter::Malformed::Replace);
  emit_services(out, services);
  return out.take();
}

}  // namespace velloquent::settings
