// A JSON document as the settings reader needs to see it: object members in document order with
// repeated keys kept, and the byte offset where each key and each value ends, so that an error can
// name its line and column. Internal to the settings module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velloquent::settings::detail {

// Offset of a value that did not come from text (a command argument).
inline constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);
// Arrays and objects nested deeper than this are refused, which keeps every walk over the tree shallow.
inline constexpr std::size_t kMaxNestingDepth = 128;

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0.0;
  std::string text;
  std::vector<JsonNode> items;      // Array
  std::vector<JsonMember> members;  // Object
  std::size_t end = kNoOffset;      // bytes of input read when the value was complete
};

struct JsonMember {
  std::string key;
  std::size_t key_end = kNoOffset;
  JsonNode value;
};

struct JsonError {
  std::string message;
  std::size_t offset = kNoOffset;
};

// Strict JSON: one value with only JSON whitespace around it; no byte-order mark, no comments.
std::expected<JsonNode, JsonError> parse_json_tree(std::string_view text);

// " at line L column C" for an offset into text, empty for kNoOffset.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace velloquent::settings::detail
