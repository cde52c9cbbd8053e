// Audio devices as the core sees them: the system's default input and output devices, each one's
// default configuration (rate, channels, sample format), and streams built on a configuration with a
// data callback and an error callback, then played, then dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velloquent::platform {

// Sample formats a device may report as its default. Streams carry only some of them (see the
// callback variants below).
enum class SampleFormat { I8, U8, I16, U16, I24, I32, U32, I64, U64, F32, F64, Other };

std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

// Data callbacks get the interleaved samples of one device period. They run on the device layer's
// own thread and must not block.
template <class T>
using InputDataCallback = std::function<void(std::span<const T>)>;
template <class T>
using OutputDataCallback = std::function<void(std::span<T>)>;

// The stream's sample type is the type of its callback.
using InputCallback = std::variant<InputDataCallback<float>, InputDataCallback<std::int16_t>,
                                   InputDataCallback<std::int32_t>, InputDataCallback<std::uint16_t>>;
using OutputCallback = std::variant<OutputDataCallback<float>, OutputDataCallback<std::int16_t>>;

// Told about failures while a stream runs (the device went away, the server died). Runs on the
// device layer's thread.
using StreamErrorCallback = std::function<void(const std::string& error)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;  // stops the stream; no callback runs once this returns
  // Starts the flow of data.
  virtual std::expected<void, std::string> play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual std::string name() const = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config() = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config() = 0;
  // A stream on the configuration's rate and channel count with the device's default buffer size,
  // built paused.
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const StreamConfig& config, InputCallback data, StreamErrorCallback error) = 0;
  virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const StreamConfig& config, OutputCallback data, StreamErrorCallback error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The system's default devices, or null when there is none (or no sound server answers).
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
  virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
};

}  // namespace velloquent::platform
