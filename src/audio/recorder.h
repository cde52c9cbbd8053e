// The microphone recorder: one take at a time, each on a capture thread of its own that opens the
// default input device, keeps the whole take, meters its level, streams 16 kHz PCM to an optional
// sink and, on Stop, hands the take back as mono floats at the device's rate.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "audio/capture.h"
#include "audio/channel.h"
#include "audio/event_sink.h"
#include "platform/audio_device.h"

namespace velloquent::audio {

inline constexpr auto CONTROL_POLL = std::chrono::milliseconds(5);
inline constexpr auto STOP_WAIT = std::chrono::seconds(5);
inline constexpr auto MIN_DURATION = std::chrono::milliseconds(150);

// The whole take: mono 32-bit floats at the device's own rate, with that rate.
struct TakeResult {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

struct RecorderCommand {
  // Final drain and flush, flags cleared, the take sent on reply.
  struct Stop {
    Sender<TakeResult> reply;
  };
  // Flags cleared; nothing drained, flushed or replied.
  struct Cancel {};
  std::variant<Stop, Cancel> value;
};

// Why a stop returned no take. Callers branch on the kind; the text is what they log.
struct StopError {
  enum class Kind {
    AlreadyStopping,  // another stop is under way: "Already stopping"
    NoAudio,          // no result in time or no capture thread: "Timeout waiting for audio data"
  };
  Kind kind = Kind::NoAudio;
  std::string text;
  friend bool operator==(const StopError& error, std::string_view text) { return error.text == text; }
  friend std::ostream& operator<<(std::ostream& out, const StopError& error) { return out << error.text; }
};

// Called from the capture thread, with the error text, when the device cannot be opened or the
// take cannot begin recording (no device, no configuration, unsupported format, stream failures,
// no resampler).
using OpenFailed = std::function<void(std::string error)>;

// Whether a take that started at started_at has lasted MIN_DURATION by now.
bool min_duration_reached(std::optional<std::chrono::steady_clock::time_point> started_at,
                          std::chrono::steady_clock::time_point now);

// One value behind its own mutex.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

using StartedAt = std::optional<std::chrono::steady_clock::time_point>;

class AudioRecorder {
 public:
  explicit AudioRecorder(std::shared_ptr<platform::AudioHost> host);
  // Ends a running capture thread (its control channel closes) and waits for it.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Starts a take on a new capture thread. While a take is recording it only drops the sink (closing
  // that PCM stream) and the event sink. Device failures are logged and reported to on_failed.
  void start(std::shared_ptr<EventSink> events, std::optional<PcmSender> sink, OpenFailed on_failed = {});
  // Ends the take and returns it; AlreadyStopping while another stop runs, NoAudio when no result
  // comes within STOP_WAIT or no capture thread listens.
  std::expected<TakeResult, StopError> stop();
  // Drops the take of a recording recorder and waits for its thread; does nothing otherwise.
  void cancel();
  // Drops the current take whatever its state, without waiting: a recording thread ends at its next
  // pass, one still opening its device ends as soon as the device is open, before it records.
  void abandon();
  // Whether some capture thread (also an abandoned one) has not ended yet.
  bool capture_running() const;
  void send_control(RecorderCommand command);
  void join_thread();
  bool is_recording() const;
  bool has_min_duration() const;

 private:
  std::shared_ptr<Guarded<bool>> is_recording_;
  std::shared_ptr<Guarded<StartedAt>> started_at_;
  std::mutex control_tx_mutex_;
  std::optional<Sender<RecorderCommand>> control_tx_;
  std::mutex thread_mutex_;
  std::optional<std::thread> thread_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<std::atomic<int>> capture_threads_;
  std::shared_ptr<platform::AudioHost> host_;
};

}  // namespace velloquent::audio
