// Scripted audio devices for tests: a host whose default input and output devices report a chosen
// configuration, fail at a chosen step, deliver scripted input buffers on a thread of their own and
// record what output callbacks write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio_device.h"

namespace velloquent::platform::fake {

// One input callback's buffer, of the stream's sample type.
using FakeBuffer = std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                                std::vector<std::uint16_t>>;

struct FakeDeviceScript {
  bool present = true;
  std::string name = "fake device";
  std::expected<StreamConfig, std::string> config = StreamConfig{48000, 1, SampleFormat::F32};
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;
  // Input: delivered in order, one per data callback, once the stream plays.
  std::vector<FakeBuffer> input_buffers;
  // Input: time between two buffers (zero: one after the other at once), for a device that delivers
  // in real time.
  std::chrono::microseconds input_period{0};
  // Input: how long building the stream takes (a device that is slow to open, such as a Bluetooth
  // headset).
  std::chrono::milliseconds open_delay{0};
  // Input: given to the error callback after the last buffer.
  std::vector<std::string> stream_errors;
  // Output: frames asked for per data callback.
  std::size_t output_frames = 480;
};

class FakeAudioHost final : public AudioHost {
 public:
  FakeAudioHost();
  ~FakeAudioHost() override;

  void set_input(FakeDeviceScript script);
  void set_output(FakeDeviceScript script);

  // While held, building a stream waits (an opening that takes its time); release lets it go on.
  void hold_opening();
  void release_opening();
  // Whether some stream build is waiting on the hold.
  bool opening_waiting() const;

  // Input buffers delivered to data callbacks so far, over all streams.
  std::size_t input_buffers_delivered() const;
  // Streams built and not yet dropped.
  std::size_t streams_alive() const;
  std::size_t streams_built() const;
  // The configuration and sample type ("f32", "i16", ...) of the last stream built.
  std::optional<StreamConfig> last_stream_config() const;
  std::string last_stream_type() const;
  // What output callbacks wrote, in order, as floats (16-bit values unscaled: 3276 stays 3276.0).
  std::vector<float> played() const;

  std::unique_ptr<AudioDevice> default_input_device() override;
  std::unique_ptr<AudioDevice> default_output_device() override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace velloquent::platform::fake
