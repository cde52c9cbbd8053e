// Reading the services' replies: text that is not JSON, or that nests arrays and objects deeper than
// MAX_REPLY_DEPTH, reads as null, fields are looked up by key
// path with null for anything missing, text fields count only when they are strings and integer
// fields only when they are signed 64-bit integers. Also the polishing protocol's reply kind and
// error text.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velloquent::transcribe {

// Deeper nesting than this is not a reply of either service; it would only make recursive walks of
// the value (rendering, comparison) deep enough to overflow a thread's stack.
inline constexpr int MAX_REPLY_DEPTH = 64;

// The reply as JSON; null when the text is not valid JSON or nests deeper than MAX_REPLY_DEPTH.
// Never throws.
nlohmann::json parse_reply(std::string_view text);

// A field rendered as compact JSON for a log line (clipped like every outside text).
std::string render_for_log(const nlohmann::json& value);

// The value at a key path ("result", "result"); null when a key is missing or a step is not an
// object.
const nlohmann::json& field(const nlohmann::json& reply, std::initializer_list<std::string_view> path);

// A text field: the string at the path, absent for any other value.
std::optional<std::string> text_field(const nlohmann::json& reply,
                                      std::initializer_list<std::string_view> path);

// An integer field: the integer at the path when it fits a signed 64-bit value, else 0.
std::int64_t int_field(const nlohmann::json& reply, std::initializer_list<std::string_view> path);

// Polishing replies: the top-level `type` when it is a string, else `event` when it is a string,
// else the empty text.
std::string polish_reply_kind(const nlohmann::json& reply);

// Polishing replies: the first string of msg, message, polish.error, error; else
// "Unknown polish error".
std::string polish_error_text(const nlohmann::json& reply);

// Recognition replies: the top-level `event` when it is a string, else the empty text.
std::string asr_reply_event(const nlohmann::json& reply);

}  // namespace velloquent::transcribe
