// libFuzzer target for the settings reader: any input must be read without a crash; whatever the
// reader accepts must survive a write and a second read unchanged, in both written forms, and the
// decode of the same document as a command argument must agree with it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/command_args.h"
#include "settings/settings.h"

using velloquent::settings::decode_settings_value;
using velloquent::settings::parse_settings;
using velloquent::settings::to_compact_json;
using velloquent::settings::to_pretty_json;

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "settings reader property failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = parse_settings(text);
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!read) {
    require(!read.error().empty(), "an error has a text");
    return 0;
  }
  // Text the reader accepts has no repeated known key, so the parsed value carries the same record.
  require(!value.is_discarded(), "accepted text is JSON");
  const auto decoded = decode_settings_value(value);
  require(decoded.has_value() && *decoded == *read, "the command-argument decode agrees");
  const std::string pretty = to_pretty_json(*read);
  const auto again = parse_settings(pretty);
  require(again.has_value(), "the pretty form reads back");
  require(*again == *read, "the pretty form reads back to the same record");
  require(to_pretty_json(*again) == pretty, "the pretty form is stable");
  const auto compact = parse_settings(to_compact_json(*read));
  require(compact.has_value() && *compact == *read, "the compact form reads back to the same record");
  return 0;
}
