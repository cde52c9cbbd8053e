// The requests of both protocols as they go on the wire: one JSON object each, keys sorted at every
// level, compact form. Also the recognition trace id and the base64 form of audio chunks.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velloquent::transcribe {

// The compact form with keys in ascending byte order (nlohmann's json keeps a sorted map).
std::string to_wire(const nlohmann::json& request);

// A random version-4 UUID from the OS random source: 32 lowercase hex digits, no hyphens.
std::string new_trace_id();

// Standard base64 alphabet with "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Recognition protocol.
std::string asr_start_request(std::string_view trace_id);
std::string asr_stop_request(std::string_view trace_id);

// Polishing protocol.
std::string polish_session_create_request();
std::string polish_audio_append_request(std::string_view audio_base64);
std::string polish_audio_commit_request();

}  // namespace velloquent::transcribe
