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

// A session (one connection's rules) whose one sentence is the answer to the stop.
inline nlohmann::json sentence_at_stop(const std::string& text) {
  return {{"rules",
           {on_request("StartTranscription", {{{"send", kStarted}}}),
            on_request("StopTranscription", {{{"send", sentence(text)}}, {{"send", kCompleted}}})}}};
}
// A session whose one sentence comes once 16000 bytes of audio (half a second) have arrived; the stop
// completes it.
inline nlohmann::json sentence_after_audio(const std::string& text) {
  return {{"rules",
           {on_request("StartTranscription", {{{"send", kStarted}}}), on_audio(16000, {{{"send", sentence(text)}}}),
            on_request("StopTranscription", {{{"send", kCompleted}}})}}};
}

}  // namespace velloquent::testing
