// How the take's code reaches its collaborators through the app handle: the service bundle and the
// recorder in managed state (their absence ends the process), and the recorder's event sink that
// forwards "audio-level" to the windows.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audio/event_sink.h"
#include "audio/recorder.h"
#include "dictation/services.h"
#include "shell/app.h"

namespace velloquent::dictation {

Services& services_of(shell::App& app);
audio::AudioRecorder& recorder_of(shell::App& app);

// Sends the recorder's events to every window through the app handle.
class AppEventSink final : public audio::EventSink {
 public:
  explicit AppEventSink(shell::App& app) : app_(app) {}
  void emit(std::string_view event, std::string payload_json) override { app_.emit(event, std::move(payload_json)); }

 private:
  shell::App& app_;
};

// A JSON string literal of text.
std::string json_string(std::string_view text);

inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr std::string_view kMainLabel = "main";

}  // namespace velloquent::dictation
