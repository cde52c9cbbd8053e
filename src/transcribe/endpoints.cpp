/*
 * Builds the service URLs from a region's host and a service path. Host overrides come from the
 * environment and are read on every call. full_url then adds the token, the fixed platform pair
 * and an optional language.
 */
#include "transcribe/endpoints.h"

#include <fmt/format.h>

#include <cstdlib>

#include "transcribe/server_region.h"

namespace velloquent::transcribe {

namespace {

// An unset variable and one set to an empty value both give the fallback, so an empty override
// cannot blank a host or stand in for a token.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') {
    return value;
  }
  return std::string(fallback);
}

// Only the exact text "auto" counts; "Auto" selects the language path and adds a lang parameter.
bool is_auto_or_absent(const std::optional<std::string>& language) {
  return !language.has_value() || *language == "auto";
}

}  // namespace

std::string region_host(std::string_view server_region) {
  if (server_region == "global") {
    return env_or("VELLOQUENT_HOST_GLOBAL", kGlobalRegionHost);
  }
  return env_or("VELLOQUENT_HOST_DEFAULT", kDefaultRegionHost);
}

std::string asr_ws_url_for(std::string_view server_region, const std::optional<std::string>& language) {
  const std::string_view path = is_auto_or_absent(language) ? kAsrPath : kAsrLanguagePath;
  return fmt::format("wss://{}{}", region_host(server_region), path);
}

std::string polish_ws_url_for(std::string_view server_region) {
  return fmt::format("wss://{}{}", region_host(server_region), kPolishPath);
}

std::string asr_ws_url(const std::optional<std::string>& language) {
  return asr_ws_url_for(current_server_region(), language);
}

std::string polish_ws_url() { return polish_ws_url_for(current_server_region()); }

std::string full_url(std::string_view endpoint, std::string_view token,
                     const std::optional<std::string>& language) {
  // The token goes in verbatim, so one holding '&' or '#' changes the query.
  std::string url = fmt::format("{}?dt={}&platform=aliyun", endpoint, token);
  if (!is_auto_or_absent(language)) {
    url += fmt::format("&lang={}", *language);
  }
  return url;
}

std::string access_token() { return env_or("VELLOQUENT_ACCESS_TOKEN", ""); }

}  // namespace velloquent::transcribe
