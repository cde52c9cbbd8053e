/*
 * Builds the JSON requests of both protocols and serialises them with dump. It also makes random
 * trace ids and base64 text with libsodium, which is initialised before each use. The recognition
 * start request and the polishing session request share the 16000 sample rate.
 */
#include "transcribe/requests.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace velloquent::transcribe {

namespace {

constexpr int kSampleRate = 16000;

// Called at the top of every function that uses libsodium, so no separate start-up call is needed.
void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; a failure means no OS random source at all.
  if (sodium_init() < 0) {
    // Aborts rather than returning an error, because nothing here could work without random bytes.
    std::abort();
  }
}

}  // namespace

std::string to_wire(const nlohmann::json& request) { return request.dump(); }

// 16 random bytes become 32 hex characters, high nibble first, so byte 0x4a is written as "4a".
std::string new_trace_id() {
  ensure_sodium();
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  // The length counts the terminating NUL. Three bytes give 4 characters plus 1, and an empty span
  // gives 1, which resizes to the empty string.
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // drop the terminating NUL
  return out;
}

std::string asr_start_request(std::string_view trace_id) {
  // operator[] on a null json creates the nested objects on demand.
  nlohmann::json request;
  request["header"]["event"] = "StartTranscription";
  request["header"]["trace_id"] = std::string(trace_id);
  request["payload"]["format"] = "pcm";
  request["payload"]["sample_rate"] = kSampleRate;
  return to_wire(request);
}

std::string asr_stop_request(std::string_view trace_id) {
  nlohmann::json request;
  request["header"]["event"] = "StopTranscription";
  request["header"]["trace_id"] = std::string(trace_id);
  return to_wire(request);
}

std::string polish_session_create_request() {
  nlohmann::json request;
  request["type"] = "session.create";
  request["session"]["model"] = "paraformer-realtime-v2";
  request["session"]["params"]["format"] = "pcm";
  request["session"]["params"]["sample_rate"] = kSampleRate;
  request["session"]["enable_partial"] = true;
  return to_wire(request);
}

std::string polish_audio_append_request(std::string_view audio_base64) {
  nlohmann::json request;
  request["type"] = "audio.append";
  request["audio"] = std::string(audio_base64);
  return to_wire(request);
}

std::string polish_audio_commit_request() {
  nlohmann::json request;
  request["type"] = "audio.commit";
  return to_wire(request);
}

}  // namespace velloquent::transcribe
