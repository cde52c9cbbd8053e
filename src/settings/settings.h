// The user's settings: the AppSettings record with its defaults, its JSON reader and writers, and the
// settings.json file in the data directory (read afresh on every call, written back whole).
// The decode of a settings record that arrives as a command argument is in settings/command_args.h.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloquent::settings {

// One entry of the list of AI-chat web addresses.
struct AiServiceConfig {
  std::string name;
  std::string url;
  std::string logo;  // icon address; empty means no icon

  bool operator==(const AiServiceConfig&) const = default;
};

// The whole user configuration. Members are in the order every writer emits them and in which the
// positional array form lists them.
struct AppSettings {
  std::string language;
  std::string shortcut;
  bool sound_enabled = false;
  std::optional<double> overlay_rx;
  std::optional<double> overlay_ry;
  bool polish_mode = false;
  std::string web_shortcut;
  std::string web_url;
  bool launch_at_login = false;
  bool direct_typing = true;
  std::string server_region;
  std::string ui_language;
  std::string ptt_key;
  std::vector<AiServiceConfig> ai_services;
  std::optional<double> web_window_x;
  std::optional<double> web_window_y;
  std::optional<double> web_window_w;
  std::optional<double> web_window_h;
  std::optional<std::string> web_window_url;

  bool operator==(const AppSettings&) const = default;
};

// Number of keys of AppSettings, the longest positional array form.
inline constexpr std::size_t kAppSettingsKeyCount = 19;

// Per-key defaults, each call a fresh value. Keys not listed default to their type's empty value,
// except direct_typing, which defaults to true.
std::string default_language();
std::string default_web_shortcut();
std::string default_web_url();  // the url of the first built-in service
std::string default_server_region();
std::string default_ui_language();
std::string default_ptt_key();
std::vector<AiServiceConfig> default_ai_services();  // the 13 built-in services

// The record with every key at its default.
AppSettings default_settings();

// Reads a settings document (object or positional array form). Any error fails the whole read; the
// error text ends with the line and column of the problem.
std::expected<AppSettings, std::string> parse_settings(std::string_view json);

// The file form: two-space indented, keys in declaration order, no final newline. Text that is not
// valid UTF-8 is written with replacement characters; see try_pretty_json for the strict form.
std::string to_pretty_json(const AppSettings& settings);
// The same form, failing instead when a text of the record is not valid UTF-8.
std::expected<std::string, std::string> try_pretty_json(const AppSettings& settings);

// The command-reply form: the same members without any whitespace.
std::string to_compact_json(const AppSettings& settings);
// A compact JSON array of AiServiceConfig objects.
std::string to_compact_json(const std::vector<AiServiceConfig>& services);

// The settings in the data directory's settings.json, or the defaults when the file is missing,
// unreadable or not valid (the last case is logged). Never writes.
AppSettings get_settings();

// Writes the record to settings.json. Failures are logged only.
void save_settings_file(const AppSettings& settings);

}  // namespace velloquent::settings
