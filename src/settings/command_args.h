// A settings record that arrives as a command argument rather than as file text: the same reading rules
// as the file, with error texts that carry no line and column, and the argument texts of the
// save_settings command.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace velloquent::settings {

// Reads an already parsed JSON value by the object or positional array form.
std::expected<AppSettings, std::string> decode_settings_value(const nlohmann::json& value);

// The record held by the `settings` member of the save_settings command's argument object. Errors:
// "invalid args `settings` for command `save_settings`: <cause>", the cause being
// "command save_settings missing required key settings" or the reader's text.
std::expected<AppSettings, std::string> decode_save_settings_args(const nlohmann::json& args);

// The same, from the argument object's JSON text as the page sent it: the record is read from its
// own text with the file's reader, so a repeated key is refused and the first bad key in document
// order is the one named. Arguments that are not an object lack the key. Of a repeated `settings`
// member the last one counts, as for every other argument.
std::expected<AppSettings, std::string> decode_save_settings_args_text(std::string_view args_json);

}  // namespace velloquent::settings
