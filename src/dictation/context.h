// How the take's code reaches its collaborators through the app handle: the service bundle, the take
// state and the recorder in managed state (their absence ends the process), and the recorder's event
// sink that forwards "audio-level" to the windows.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "audio/event_sink.h"
#include "audio/recorder.h"
#include "dictation/services.h"
#include "dictation/timings.h"
#include "shell/app.h"

namespace velloquent::dictation {

// Places the take's services and a fresh take state with timings into managed state. Every service
// must be bound: an unbound one fails here, at start-up, with its name.
std::expected<void, std::string> manage_dictation(shell::App& app, std::shared_ptr<Services> services,
                                                  TakeTimings timings = {});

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
