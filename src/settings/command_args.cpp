/*
 * Turns a settings record that arrives as an already parsed nlohmann::json value into the settings
 * module's own JSON tree, so that the file's decoder applies the same rules to it. The text entry
 * point skips nlohmann entirely and parses with the module's own tree parser, which keeps member
 * order and repeated keys. Every error is wrapped by invalid_args, and positions in the text are
 * dropped, leaving only the message.
 */
#include "settings/command_args.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "settings/decoder.h"
#include "settings/json_tree.h"

namespace velloquent::settings {

namespace {

using detail::JsonNode;

constexpr std::string_view kCommand = "save_settings";
constexpr std::string_view kKey = "settings";

// Copies the value recursively; depth counts the enclosing containers, with the top value at 0.
// Members get kNoOffset because no source text exists. An nlohmann::json object keeps one value
// per key, so no duplicate member can reach the decoder from here.
std::expected<JsonNode, std::string> to_tree(const nlohmann::json& v, std::size_t depth) {
  JsonNode n;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    // Null and discarded leave the node as it was default-constructed.
    case nlohmann::json::value_t::discarded: break;
    case nlohmann::json::value_t::boolean:
      n.kind = JsonNode::Kind::Boolean;
      n.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      n.kind = JsonNode::Kind::Integer;
      n.integer = v.get<std::int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.kind = JsonNode::Kind::Unsigned;
      n.unsigned_integer = v.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.kind = JsonNode::Kind::Float;
      n.number = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = JsonNode::Kind::String;
      n.text = v.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::binary: return std::unexpected(std::string("binary values are not JSON"));
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: {
      // The check comes before descending, so a container reached at depth kMaxNestingDepth is
      // refused whatever it holds, even when it is empty.
      if (depth >= detail::kMaxNestingDepth) return std::unexpected(std::string("recursion limit exceeded"));
      const bool is_array = v.is_array();
      n.kind = is_array ? JsonNode::Kind::Array : JsonNode::Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto child = to_tree(*it, depth + 1);
        // The first failing child ends the whole conversion with that child's message, unchanged.
        if (!child) return child;
        if (is_array) {
          n.items.push_back(std::move(*child));
        } else {
          n.members.push_back(detail::JsonMember{it.key(), detail::kNoOffset, std::move(*child)});
        }
      }
      break;
    }
  }
  return n;
}

std::string invalid_args(std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", kKey, kCommand, cause);
}

}  // namespace

std::expected<AppSettings, std::string> decode_settings_value(const nlohmann::json& value) {
  auto tree = to_tree(value, 0);
  if (!tree) return std::unexpected(tree.error());
  auto record = detail::decode_app_settings(*tree);
  if (!record) return std::unexpected(record.error().message);
  return std::move(*record);
}

std::expected<AppSettings, std::string> decode_save_settings_args(const nlohmann::json& args) {
  // A missing key, an argument value that is not an object, and a parse error all produce the same
  // invalid_args prefix. Only the cause differs.
  const std::string missing = fmt::format("command {} missing required key {}", kCommand, kKey);
  if (!args.is_object()) return std::unexpected(invalid_args(missing));
  const auto it = args.find(std::string(kKey));
  if (it == args.end()) return std::unexpected(invalid_args(missing));
  auto record = decode_settings_value(*it);
  // Only here does the reader's cause get the invalid_args prefix; decode_settings_value on its
  // own returns the bare cause.
  if (!record) return std::unexpected(invalid_args(record.error()));
  return record;
}

std::expected<AppSettings, std::string> decode_save_settings_args_text(std::string_view args_json) {
  const std::string missing = fmt::format("command {} missing required key {}", kCommand, kKey);
  auto tree = detail::parse_json_tree(args_json);
  if (!tree) return std::unexpected(invalid_args(tree.error().message));
  if (tree->kind != JsonNode::Kind::Object) return std::unexpected(invalid_args(missing));
  const JsonNode* settings = nullptr;
  for (const auto& member : tree->members) {
    // There is no break, so a later `settings` member replaces an earlier one and the last one
    // wins.
    if (member.key == kKey) settings = &member.value;
  }
  if (settings == nullptr) return std::unexpected(invalid_args(missing));
  // The value is decoded straight from the parsed tree, so a duplicate key inside the record is
  // refused and errors follow document order.
  auto record = detail::decode_app_settings(*settings);
  if (!record) return std::unexpected(invalid_args(record.error().message));
  return std::move(*record);
}

}  // namespace velloquent::settings
