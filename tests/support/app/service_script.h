// Pieces of the local recognition and polishing service's script (tests/peer/service): rules that
// answer a request or an amount of audio with the service's events.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velloquent::testing {

inline const nlohmann::json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
inline const nlohmann::json kCompleted = {{"event", "TranscriptionCompleted"}};

inline nlohmann::json interim(const std::string& text) {
  return {{"event", "Changed"}, {"result", {{"result", text}}}};
}
inline nlohmann::json sentence(const std::string& text) {
  return {{"event", "SentenceEnd"}, {"result", {{"result", text}}}};
}
// A rule: once the client sends the request called name, or once it has sent bytes of audio.
inline nlohmann::json on_request(const std::string& name, nlohmann::json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
inline nlohmann::json on_audio(int bytes, nlohmann::json actions) {
  return {{"when", {{"audio_bytes", bytes}}}, {"do", std::move(actions)}};
}

}  // namespace velloquent::testing
