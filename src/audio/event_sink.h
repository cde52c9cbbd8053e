// Where the audio module sends its events for the windows ("audio-level"). The application shell
// implements it over its event emission; tests record what arrives.
#pragma once

#include <string>
#include <string_view>

namespace velloquent::audio {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // payload_json is a JSON text. Fire-and-forget: failures are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace velloquent::audio
