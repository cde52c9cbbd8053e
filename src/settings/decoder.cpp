/*
 * Builds an AppSettings from a parsed JSON tree, starting from default_settings() and overwriting
 * only the keys it reads. In the positional array form, element i fills key i of kKeys. In the
 * object form, members are matched against kKeys, unknown keys are ignored, and a repeated key is
 * refused. The same two forms apply to each AI service entry, with its own key list. The first
 * failing read ends the decode, and the error carries the text offset of the offending node's end
 * or key's end.
 */
#include "settings/decoder.h"

#include <array>
#include <string_view>

#include "settings/json_writer.h"

namespace velloquent::settings::detail {

namespace {

using Kind = JsonNode::Kind;
using Result = std::expected<void, DecodeError>;

// The keys in declaration order: the positional form's element order and the writers' member order.
constexpr std::array<std::string_view, kAppSettingsKeyCount> kKeys = {
    "language",      "shortcut",     "sound_enabled", "overlay_rx",      "overlay_ry",
    "polish_mode",   "web_shortcut", "web_url",       "launch_at_login", "direct_typing",
    "server_region", "ui_language",  "ptt_key",       "ai_services",     "web_window_x",
    "web_window_y",  "web_window_w", "web_window_h",  "web_window_url",
};

// The indices line up with the fields array in decode_service: 0 is name, 1 is url, 2 is logo.
constexpr std::array<std::string_view, 3> kServiceKeys = {"name", "url", "logo"};
// A positional service needs its name and url; the logo may be left out.
constexpr std::size_t kServiceRequiredElements = 2;

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectBool = "a boolean";
// These texts end each invalid-type message, as in "invalid type: string \"x\", expected a
// boolean".
constexpr std::string_view kExpectNumber = "f64";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectSettings = "struct AppSettings";
constexpr std::string_view kExpectService = "struct AiServiceConfig";

// What the input held, for an invalid-type text.
std::string describe(const JsonNode& n) {
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Integer: return "integer `" + std::to_string(n.integer) + "`";
    case Kind::Unsigned: return "integer `" + std::to_string(n.unsigned_integer) + "`";
    case Kind::Float: return "floating point `" + number_json(n.number) + "`";
    // The string is re-escaped as compact JSON. Malformed text is replaced rather than refused, so
    // describing a value never fails.
    case Kind::String: {
      JsonEmitter quoted(JsonEmitter::Layout::Compact, JsonEmitter::Malformed::Replace);
      quoted.string(n.text);
      return "string " + quoted.take();
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::unexpected<DecodeError> invalid_type(const JsonNode& n, std::string_view expected) {
  return std::unexpected(DecodeError{"invalid type: " + describe(n) + ", expected " + std::string(expected), n.end});
}

std::unexpected<DecodeError> too_many_elements(const JsonNode& array) {
  return std::unexpected(DecodeError{
      "invalid length " + std::to_string(array.items.size()) + ", expected fewer elements in array", array.end});
}

std::unexpected<DecodeError> duplicate_field(const JsonMember& m) {
  return std::unexpected(DecodeError{"duplicate field `" + m.key + "`", m.key_end});
}

Result read_text(const JsonNode& n, std::string& out) {
  if (n.kind != Kind::String) return invalid_type(n, kExpectString);
  out = n.text;
  return {};
}

Result read_bool(const JsonNode& n, bool& out) {
  if (n.kind != Kind::Boolean) return invalid_type(n, kExpectBool);
  out = n.boolean;
  return {};
}

// Null clears the field instead of failing. Integer and unsigned values are converted to double,
// so 3 reads as 3.0.
Result read_optional_number(const JsonNode& n, std::optional<double>& out) {
  switch (n.kind) {
    case Kind::Null: out.reset(); return {};
    case Kind::Integer: out = static_cast<double>(n.integer); return {};
    case Kind::Unsigned: out = static_cast<double>(n.unsigned_integer); return {};
    case Kind::Float: out = n.number; return {};
    default: return invalid_type(n, kExpectNumber);
  }
}

Result read_optional_text(const JsonNode& n, std::optional<std::string>& out) {
  if (n.kind == Kind::Null) {
    out.reset();
    return {};
  }
  if (n.kind != Kind::String) return invalid_type(n, kExpectString);
  out = n.text;
  return {};
}

std::expected<AiServiceConfig, DecodeError> decode_service(const JsonNode& n) {
  AiServiceConfig s;
  std::string* const fields[] = {&s.name, &s.url, &s.logo};
  // Element types are checked before the length. So ["a", 1] reports the bad url type, while ["a"]
  // reports "invalid length 1, expected struct AiServiceConfig with 3 elements".
  if (n.kind == Kind::Array) {
    const std::size_t count = n.items.size();
    for (std::size_t i = 0; i < count && i < kServiceKeys.size(); ++i) {
      if (auto r = read_text(n.items[i], *fields[i]); !r) return std::unexpected(r.error());
    }
    if (count < kServiceRequiredElements) {
      return std::unexpected(DecodeError{"invalid length " + std::to_string(count) + ", expected " +
                                             std::string(kExpectService) + " with " +
                                             std::to_string(kServiceKeys.size()) + " elements",
                                         n.end});
    }
    // Four or more elements fail only after the first three have read cleanly.
    if (count > kServiceKeys.size()) return too_many_elements(n);
    return s;
  }
  if (n.kind != Kind::Object) return invalid_type(n, kExpectService);
  std::array<bool, kServiceKeys.size()> seen{};
  // A key outside name, url and logo matches nothing and is skipped without error.
  for (const auto& m : n.members) {
    for (std::size_t i = 0; i < kServiceKeys.size(); ++i) {
      if (m.key != kServiceKeys[i]) continue;
      if (seen[i]) return duplicate_field(m);
      seen[i] = true;
      if (auto r = read_text(m.value, *fields[i]); !r) return std::unexpected(r.error());
      break;
    }
  }
  // Only name and url are checked. A missing logo keeps whatever value AiServiceConfig starts
  // with.
  for (std::size_t i = 0; i < kServiceRequiredElements; ++i) {
    if (!seen[i]) {
      return std::unexpected(DecodeError{"missing field `" + std::string(kServiceKeys[i]) + "`", n.end});
    }
  }
  return s;
}

Result read_services(const JsonNode& n, std::vector<AiServiceConfig>& out) {
  if (n.kind != Kind::Array) return invalid_type(n, kExpectSequence);
  // The list is built aside and moved in only on success. An empty array yields an empty list,
  // replacing the built-in services.
  std::vector<AiServiceConfig> list;
  list.reserve(n.items.size());
  for (const auto& item : n.items) {
    auto s = decode_service(item);
    if (!s) return std::unexpected(s.error());
    list.push_back(std::move(*s));
  }
  out = std::move(list);
  return {};
}

// Reads the value of key number `index` (declaration order) into the record.
Result read_key(std::size_t index, const JsonNode& v, AppSettings& s) {
  // Each case must match the position of its key in kKeys. Reordering either one alone silently
  // shifts values into the wrong fields.
  switch (index) {
    case 0: return read_text(v, s.language);
    case 1: return read_text(v, s.shortcut);
    case 2: return read_bool(v, s.sound_enabled);
    case 3: return read_optional_number(v, s.overlay_rx);
    case 4: return read_optional_number(v, s.overlay_ry);
    case 5: return read_bool(v, s.polish_mode);
    case 6: return read_text(v, s.web_shortcut);
    case 7: return read_text(v, s.web_url);
    case 8: return read_bool(v, s.launch_at_login);
    case 9: return read_bool(v, s.direct_typing);
    case 10: return read_text(v, s.server_region);
    case 11: return read_text(v, s.ui_language);
    case 12: return read_text(v, s.ptt_key);
    case 13: return read_services(v, s.ai_services);
    case 14: return read_optional_number(v, s.web_window_x);
    case 15: return read_optional_number(v, s.web_window_y);
    case 16: return read_optional_number(v, s.web_window_w);
    case 17: return read_optional_number(v, s.web_window_h);
    case 18: return read_optional_text(v, s.web_window_url);
    default: return {};
  }
}

}  // namespace

std::expected<AppSettings, DecodeError> decode_app_settings(const JsonNode& node) {
  AppSettings s = default_settings();
  if (node.kind == Kind::Array) {
    // Missing trailing elements keep their defaults. An array of 2, for example, sets only
    // language and shortcut.
    const std::size_t count = node.items.size();
    for (std::size_t i = 0; i < count && i < kKeys.size(); ++i) {
      if (auto r = read_key(i, node.items[i], s); !r) return std::unexpected(r.error());
    }
    // Excess length is reported only after the first 19 elements have read cleanly, so an earlier
    // type error takes precedence.
    if (count > kKeys.size()) return too_many_elements(node);
    return s;
  }
  // A scalar at the top, such as 5, gives "invalid type: integer `5`, expected struct
  // AppSettings".
  if (node.kind != Kind::Object) return invalid_type(node, kExpectSettings);
  std::array<bool, kKeys.size()> seen{};
  for (const auto& m : node.members) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (m.key != kKeys[i]) continue;
      // The first occurrence has already been read, and the error points at the second
      // occurrence's key.
      if (seen[i]) return duplicate_field(m);
      seen[i] = true;
      if (auto r = read_key(i, m.value, s); !r) return std::unexpected(r.error());
      break;
    }
  }
  // The object form never reports a missing field. Absent keys keep their defaults, and unknown
  // keys are ignored.
  return s;
}

}  // namespace velloquent::settings::detail
