// A settings record that arrives as a command argument rather than as file text: the same reading rules
// as the file, with error texts that carry no line and column, and the argument texts of the
// save_settings command.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>

#include "settings/settings.h"

namespace velloquent::settings {

// Reads an already parsed JSON value by the object or positional array form.
std::expected<AppSettings, std::string> decode_settings_value(const nlohmann::json& value);

// The record held by the `settings` member of the save_settings command's argument object. Errors:
// "invalid args `settings` for command `save_settings`: <cause>", the cause being
// "command save_settings missing required key settings" or the reader's text.
std::expected<AppSettings, std::string> decode_save_settings_args(const nlohmann::json& args);

}  // namespace velloquent::settings
