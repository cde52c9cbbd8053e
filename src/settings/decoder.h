// The reading rules of the settings record, applied to a parsed JSON tree: which forms and value types
// each key accepts, defaults for missing keys, and the error texts. Internal to the settings module.
#pragma once

#include <expected>
#include <string>

#include "settings/json_tree.h"
#include "settings/settings.h"

namespace velloquent::settings::detail {

struct DecodeError {
  std::string message;
  std::size_t offset = kNoOffset;  // where in the text the problem was seen, when the input was text
};

// The record from its object or positional array form. Any error fails the whole decode.
std::expected<AppSettings, DecodeError> decode_app_settings(const JsonNode& node);

}  // namespace velloquent::settings::detail
