/*
 * Reads a settings document in two stages, parsing it into a tree and then decoding that tree into
 * AppSettings. Each stage's error gets its offset turned into a line and column.
 */
#include "settings/decoder.h"
#include "settings/json_tree.h"
#include "settings/settings.h"

namespace velloquent::settings {

std::expected<AppSettings, std::string> parse_settings(std::string_view json) {
  auto tree = detail::parse_json_tree(json);
  if (!tree) return std::unexpected(tree.error().message + detail::position_suffix(json, tree.error().offset));
  auto record = detail::decode_app_settings(*tree);
  if (!record) return std::unexpected(record.error().message + detail::position_suffix(json, record.error().offset));
  return std::move(*record);
}

}  // namespace velloquent::settings
