/*
 * Reads typed members out of a command call's JSON arguments and words every failure as "invalid
 * args" text that names the key and the command. The constructor parses the argument text once,
 * unless the call carries a bytes payload. member then looks a key up, and text, boolean, number
 * and integer each check the member's JSON kind before converting it. On a wrong kind,
 * unexpected_kind and float_text describe the value that was found, so invalid_type can say both
 * what was seen and what was expected.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace velloquent::commands {

namespace {

using nlohmann::json;

// A float as the decoder names it: always with a decimal point or an exponent.
std::string float_text(double value) {
  // fmt writes the shortest form, which drops the fraction of a whole value: 3.0 comes out as "3"
  // and gets ".0" appended, while "1.5" or "1e+20" already hold a dot or an "e" and stay as they
  // are; infinity and NaN are left as fmt writes them.
  std::string out = fmt::format("{}", value);
  if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// What the decoder saw, for its "invalid type" message.
std::string unexpected_kind(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    // nlohmann parses non-negative integers as unsigned, so a value like 7 from the page lands
    // here and a negative one in the case above.
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    // Dumped with its quotes and escapes, e.g. string "abc"; the replace handler substitutes
    // invalid UTF-8 instead of throwing from inside an error path.
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_kind(value), expected);
}

}  // namespace

CallArgs::CallArgs(const shell::CommandCall& call) : call_(call) {
  if (!call.bytes_payload) {
    // With exceptions off, malformed text yields a discarded value; turning it into null makes
    // member report every key as missing rather than failing here.
    args_ = json::parse(call.args_json, nullptr, false);
    if (args_.is_discarded()) args_ = nullptr;
  }
}

std::string CallArgs::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call_.name, cause);
}

std::expected<const json*, std::string> CallArgs::member(std::string_view key) const {
  if (call_.bytes_payload) {
    return std::unexpected(invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call_.name, key)));
  }
  // Arguments that are not an object have no members: every key is missing.
  if (args_.is_object()) {
    // The pointer aims into args_ and stays valid only while this CallArgs lives.
    if (const auto it = args_.find(key); it != args_.end()) return &*it;
  }
  return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", call_.name, key)));
}

std::expected<std::string, std::string> CallArgs::text(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(invalid(key, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

std::expected<bool, std::string> CallArgs::boolean(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(invalid(key, invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

std::expected<double, std::string> CallArgs::number(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  // Integers pass too and are widened, so "x": 5 is returned as 5.0.
  if (!(*value)->is_number()) return std::unexpected(invalid(key, invalid_type(**value, "f64")));
  return (*value)->get<double>();
}

std::expected<std::int64_t, std::string> CallArgs::integer(std::string_view key) const {
  auto value = member(key);
  if (!value) return std::unexpected(value.error());
  const json& v = **value;
  // is_number_integer is true for unsigned values as well, so this branch takes only the signed
  // ones.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Example: 9223372036854775807 fits and is returned; 9223372036854775808 is refused with
    // "invalid value: integer `9223372036854775808`, expected i64".
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::unexpected(invalid(key, fmt::format("invalid value: integer `{}`, expected i64", u)));
  }
  // Floats end here, whole ones included: 2.0 gives "invalid type: floating point `2.0`, expected
  // i64".
  return std::unexpected(invalid(key, invalid_type(v, "i64")));
}

}  // namespace velloquent::commands
