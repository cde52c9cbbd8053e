// Where the recognition and polishing services live: the host of each region (overridable through
// VELLOQUENT_HOST_DEFAULT / VELLOQUENT_HOST_GLOBAL as host[:port]), the path of each service, the
// full URL with its query, and the access token from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velloquent::transcribe {

// Built-in hosts of the two regions; both serve both services.
inline constexpr std::string_view kDefaultRegionHost = "speech.velloquent.app";
inline constexpr std::string_view kGlobalRegionHost = "speech-global.velloquent.app";

inline constexpr std::string_view kAsrPath = "/asr/ws";
inline constexpr std::string_view kAsrLanguagePath = "/asr/default/ws";
inline constexpr std::string_view kPolishPath = "/polish-service/api/v1/realtime";

// The host (host[:port]) of a region: "global" exactly picks the global region, anything else the
// default region. The environment overrides are read on every call.
std::string region_host(std::string_view server_region);

// The endpoint URLs for an explicit region (pure; used by the two functions below).
std::string asr_ws_url_for(std::string_view server_region, const std::optional<std::string>& language);
std::string polish_ws_url_for(std::string_view server_region);

// The endpoint URLs for the region in the current settings, read on every call. Never fail.
std::string asr_ws_url(const std::optional<std::string>& language);
std::string polish_ws_url();

// endpoint?dt=token&platform=aliyun, then &lang=language when a language is given and is not
// exactly "auto". Nothing is percent-encoded.
std::string full_url(std::string_view endpoint, std::string_view token,
                     const std::optional<std::string>& language);

// The access token (VELLOQUENT_ACCESS_TOKEN), empty when unset.
std::string access_token();

}  // namespace velloquent::transcribe
