/*
 * Turns reply text into JSON without throwing, after a linear scan rejects deep bracket nesting.
 * Fields are read along key paths. field returns one shared static null for any missing step, so
 * callers may hold a reference to its result. text_field and int_field build on field, and the
 * reply-kind and error-text helpers build on text_field.
 */
#include "transcribe/replies.h"

#include <limits>

#include "transcribe/log_text.h"

namespace velloquent::transcribe {

namespace {

// Static storage, so the reference that field returns for a missing value stays valid.
const nlohmann::json kNull = nullptr;

// Whether the brackets outside strings nest deeper than the limit. A plain scan, so that text nested
// a million levels deep costs neither stack nor a parse.
bool nests_too_deep(std::string_view text) {
  // Depth may go negative on stray closing brackets. Only opening brackets are limited, and the
  // parser rejects unbalanced text anyway.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash escapes the next character, so "\"" does not end the string. Brackets inside
      // strings are not counted, so {"a":"[[["} has depth 1.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Fails on the 65th open bracket that is not yet closed.
      if (++depth > MAX_REPLY_DEPTH) {
        return true;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

nlohmann::json parse_reply(std::string_view text) {
  if (nests_too_deep(text)) {
    return nullptr;
  }
  try {
    // With exceptions off, bad input yields a discarded value rather than a throw.
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
      return nullptr;
    }
    return doc;
  } catch (...) {
    // The parser reports through is_discarded; this only guards against allocation failures.
    return nullptr;
  }
}

std::string render_for_log(const nlohmann::json& value) {
  // Compact form with no indent. The replace handler substitutes invalid UTF-8 instead of throwing
  // from dump.
  return clip_for_log(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

const nlohmann::json& field(const nlohmann::json& reply, std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &reply;
  for (std::string_view key : path) {
    // Any step through a non-object, such as an array or a string, ends at null.
    if (!at->is_object()) {
      return kNull;
    }
    const auto& object = at->get_ref<const nlohmann::json::object_t&>();
    const auto it = object.find(std::string(key));
    if (it == object.end()) {
      return kNull;
    }
    at = &it->second;
  }
  return *at;
}

std::optional<std::string> text_field(const nlohmann::json& reply,
                                      std::initializer_list<std::string_view> path) {
  const auto& value = field(reply, path);
  if (!value.is_string()) {
    return std::nullopt;
  }
  return value.get_ref<const std::string&>();
}

std::int64_t int_field(const nlohmann::json& reply, std::initializer_list<std::string_view> path) {
  const auto& value = field(reply, path);
  // Values above the int64 maximum, for example 2^63, give 0 rather than wrapping. Floats such as
  // 12.5 are neither branch and also give 0.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return 0;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return 0;
}

// A non-string type falls through to event, so {"type":1,"event":"x"} has kind "x".
std::string polish_reply_kind(const nlohmann::json& reply) {
  if (auto type = text_field(reply, {"type"})) {
    return *type;
  }
  if (auto event = text_field(reply, {"event"})) {
    return *event;
  }
  return {};
}

std::string polish_error_text(const nlohmann::json& reply) {
  if (auto t = text_field(reply, {"msg"})) {
    return *t;
  }
  if (auto t = text_field(reply, {"message"})) {
    return *t;
  }
  if (auto t = text_field(reply, {"polish", "error"})) {
    return *t;
  }
  if (auto t = text_field(reply, {"error"})) {
    return *t;
  }
  return "Unknown polish error";
}

std::string asr_reply_event(const nlohmann::json& reply) { return text_field(reply, {"event"}).value_or(""); }

}  // namespace velloquent::transcribe
