/*
 * Implements the audio host on the PulseAudio sound server. Each request for a default input or
 * output device opens its own Connection, a threaded main loop with a context. It asks the server
 * for the default source or sink name and that device's sample spec, and wraps them in a Device. A
 * Device reports that spec as its default config and builds Streams sharing its Connection: each
 * is created corked, waited on until ready, and started only by play(). Captured bytes pass from
 * the loop thread through on_read to a typed reader, and playback requests pass through on_write
 * to a typed writer. Every libpulse call is made under the Connection's lock, which blocking waits
 * release while they sleep.
 */
#include "platform/linux/pulse_audio_host.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace velloquent::platform::linux_impl {

namespace {

// How long a connection, a query or a stream start may take before we give up on the server.
constexpr auto kServerTimeout = std::chrono::seconds(5);
// The record fragment the server delivers per callback: about one device period.
constexpr pa_usec_t kRecordFragmentUsec = 10'000;
// Playback buffer kept filled on the server: short, so that a cue closed after its hold was heard.
constexpr pa_usec_t kPlaybackLatencyUsec = 40'000;
constexpr const char* kClientName = "Velloquent";

// Maps server formats by container width only, dropping byte order: S16LE and S16BE both give I16.
// Packed three-byte 24-bit stays I24, and anything else gives Other.
SampleFormat from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    // 24 significant bits in a 32-bit container: the server hands them over as 32-bit samples.
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE: return SampleFormat::I24;
    default: return SampleFormat::Other;
  }
}

// One connection to the server with its own main loop thread. Every call into libpulse happens with
// the loop locked; callbacks run on the loop thread with the lock held.
class Connection {
 public:
  // Devices and their Streams all hold the same Connection, hence shared ownership; any failure
  // returns the message, and the destructor frees whatever was made.
  static std::expected<std::shared_ptr<Connection>, std::string> open() {
    auto c = std::shared_ptr<Connection>(new Connection());
    if (!c->loop_) return std::unexpected(std::string("Cannot create the PulseAudio main loop"));
    if (auto ok = c->connect(); !ok) return std::unexpected(ok.error());
    return c;
  }

  // Under the lock the state callback is removed first, so nothing signals during disconnect; the
  // loop thread is stopped only afterwards, outside the lock, which libpulse requires for
  // pa_threaded_mainloop_stop.
  ~Connection() {
    if (!loop_) return;
    if (context_) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      pa_threaded_mainloop_unlock(loop_);
    }
    if (started_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Holds the loop lock for a scope (re-entrant use from the loop thread is not needed here).
  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // True while connecting or ready, false once failed or terminated; waits use it to stop early.
  bool context_alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  // With the lock held: waits (releasing the lock meanwhile) until done() holds, the context fails or
  // kServerTimeout passes. Returns done().
  bool wait(const std::function<bool()>& done) {
    // The timer lives on this stack frame and its event is freed before return, so the callback
    // never outlives it; the callback runs on the loop thread, marks expiry and wakes the wait
    // below.
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    const auto usec =
        static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(kServerTimeout).count());
    pa_time_event* ev = pa_context_rttime_new(
        context_, pa_rtclock_now() + usec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
          auto* t = static_cast<Timer*>(userdata);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    // pa_threaded_mainloop_wait drops the lock while asleep and retakes it on waking; any signal
    // wakes it, so all three conditions are checked again each time. With no server, the context
    // goes FAILED, context_alive turns false and the loop ends with done() false.
    while (!done() && !timer.expired && context_alive()) {
      pa_threaded_mainloop_wait(loop_);
    }
    if (ev) api->time_free(ev);
    return done();
  }

  // With the lock held: waits for an operation to finish. False when it did not.
  bool finish(pa_operation* op) {
    // A null operation means libpulse did not start it.
    if (!op) return false;
    const bool done = wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Cancelling keeps the callback, which writes to the caller's stack data such as Query, from
    // running after the caller has returned.
    if (!done) pa_operation_cancel(op);
    const bool ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    // Both must hold: it stopped running within the timeout, and it ended DONE rather than
    // cancelled.
    return done && ok;
  }

 private:
  // A failed loop leaves loop_ null, which open() reports; a failed context leaves context_ null,
  // which connect() reports.
  Connection() : loop_(pa_threaded_mainloop_new()) {
    if (loop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
  }

  std::expected<void, std::string> connect() {
    if (!context_) return std::unexpected(std::string("Cannot create a PulseAudio context"));
    // The callback only signals the loop so that wait() checks its condition again; its userdata
    // is the loop, not this.
    pa_context_set_state_callback(
        context_,
        [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    // Holding the lock from the thread's start keeps it from dispatching context events before
    // pa_context_connect is issued and wait() releases the lock.
    Lock lock(*this);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return std::unexpected(std::string("Cannot start the PulseAudio main loop"));
    }
    // started_ tells the destructor there is a loop thread to stop.
    started_ = true;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return std::unexpected("Cannot connect to the sound server: " + last_error());
    }
    const bool ready = wait([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    // Tells a timeout (context still connecting after kServerTimeout) apart from a connection the
    // server refused.
    if (!ready) {
      return std::unexpected("Cannot connect to the sound server: " +
                             (context_alive() ? std::string("timed out") : last_error()));
    }
    return {};
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

enum class Direction { Input, Output };

// name is the server's device name, used again to connect streams; layout is that device's native
// sample spec.
struct DeviceInfo {
  std::string name;
  pa_sample_spec layout{};
};

// The server's current default source or sink and its sample format.
std::expected<DeviceInfo, std::string> query_default(Connection& c, Direction dir) {
  // Two round trips under one lock: server info gives the default device's name, then that
  // device's info gives its spec; each finish() releases the lock while it waits.
  Connection::Lock lock(c);
  struct Query {
    pa_threaded_mainloop* loop;
    Direction dir;
    std::string name;
    bool found = false;
    pa_sample_spec layout{};
  } query{c.loop(), dir, {}, false, {}};
  if (!c.finish(pa_context_get_server_info(
          c.context(),
          [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* q = static_cast<Query*>(userdata);
            const char* name = nullptr;
            // A null info or a null default name leaves q->name empty, which is reported as no
            // default device.
            if (info) name = q->dir == Direction::Input ? info->default_source_name : info->default_sink_name;
            if (name) q->name = name;
            pa_threaded_mainloop_signal(q->loop, 0);
          },
          &query))) {
    return std::unexpected("Cannot query the sound server: " + c.last_error());
  }
  const std::string name = query.name;
  if (name.empty()) {
    return std::unexpected(std::string(dir == Direction::Input ? "No default source" : "No default sink"));
  }
  pa_operation* op = nullptr;
  if (dir == Direction::Input) {
    op = pa_context_get_source_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
          auto* q = static_cast<Query*>(userdata);
          // The callback runs for the record with eol 0 and again with eol nonzero at the end or
          // on error; only the record fills the query, and every call signals so the wait checks
          // again.
          if (eol == 0 && info) {
            q->layout = info->sample_spec;
            q->found = true;
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
  } else {
    op = pa_context_get_sink_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          auto* q = static_cast<Query*>(userdata);
          if (eol == 0 && info) {
            q->layout = info->sample_spec;
            q->found = true;
          }
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &query);
  }
  // An operation that finished without delivering a record also fails, through found.
  if (!c.finish(op) || !query.found) {
    return std::unexpected("Cannot read the device " + name + ": " + c.last_error());
  }
  return DeviceInfo{name, query.layout};
}

// Native-endian formats for the C++ sample types; any other T gives PA_SAMPLE_INVALID, which
// pa_sample_spec_valid rejects in build().
template <class T>
constexpr pa_sample_format_t pulse_format() {
  if constexpr (std::is_same_v<T, float>) return PA_SAMPLE_FLOAT32NE;
  if constexpr (std::is_same_v<T, std::int16_t>) return PA_SAMPLE_S16NE;
  if constexpr (std::is_same_v<T, std::int32_t>) return PA_SAMPLE_S32NE;
  return PA_SAMPLE_INVALID;
}

// One record or playback stream. Its callbacks run on the loop thread; after the destructor has
// disconnected it under the lock, none runs again.
class Stream final : public AudioStream {
 public:
  Stream(std::shared_ptr<Connection> connection, Direction dir, StreamErrorCallback error)
      : connection_(std::move(connection)), dir_(dir), error_(std::move(error)) {}

  // Removing the callbacks under the lock before disconnecting keeps on_state from calling error_
  // during teardown and keeps callbacks from reaching a destroyed this.
  ~Stream() override {
    if (!stream_) return;
    Connection::Lock lock(*connection_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Creates the stream and connects it corked to the device.
  std::expected<void, std::string> connect(const std::string& device, const pa_sample_spec& layout,
                                           std::function<void(const void*, std::size_t)> reader,
                                           std::function<void(void*, std::size_t)> writer) {
    // Both are stored before any callback is registered, so a callback never finds them unset.
    reader_ = std::move(reader);
    writer_ = std::move(writer);
    // Bytes per frame: two-channel float gives 2 × 4 = 8; on_write trims each write to whole
    // frames with it.
    frame_bytes_ = pa_frame_size(&layout);
    Connection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), dir_ == Direction::Input ? "Velloquent capture" : "Velloquent cue",
                            &layout, nullptr);
    if (!stream_) return std::unexpected("Cannot create a stream: " + connection_->last_error());
    pa_stream_set_state_callback(stream_, &Stream::on_state, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);  // every field at the server's default
    // START_CORKED holds data back until play(); ADJUST_LATENCY has the server size device buffers
    // to the fragsize or tlength asked for below.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int rc = 0;
    if (dir_ == Direction::Input) {
      // For example, 10 ms of 48 kHz stereo float is 480 frames × 8 bytes = 3840 bytes per
      // fragment.
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kRecordFragmentUsec, &layout));
      pa_stream_set_read_callback(stream_, &Stream::on_read, this);
      // A take stays on the microphone it began with: when that goes away the stream ends (and says
      // so) instead of silently recording whatever the server falls back to.
      rc = pa_stream_connect_record(stream_, device.c_str(), &attr,
                                    static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE));
    } else {
      // For example, 40 ms of 48 kHz mono float is 1920 frames × 4 bytes = 7680 bytes kept queued.
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackLatencyUsec, &layout));
      pa_stream_set_write_callback(stream_, &Stream::on_write, this);
      rc = pa_stream_connect_playback(stream_, device.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) return std::unexpected("Cannot connect the stream: " + connection_->last_error());
    // The wait ends once the state leaves CREATING; READY is still required, so a FAILED stream
    // returns the error text.
    if (!connection_->wait([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected("The stream did not become ready: " + connection_->last_error());
    }
    return {};
  }

  // Needs a connect() that succeeded. Uncorking starts the data flow, and finish() waits for the
  // server to confirm through on_success.
  std::expected<void, std::string> play() override {
    Connection::Lock lock(*connection_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected("The stream is not ready: " + connection_->last_error());
    }
    if (!connection_->finish(pa_stream_cork(stream_, 0, &Stream::on_success, connection_->loop()))) {
      return std::unexpected("Cannot start the stream: " + connection_->last_error());
    }
    return {};
  }

 private:
  static void on_success(pa_stream*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  // was_ready_ keeps failures during connect away from error_, since connect() returns those
  // itself; reported_ lets error_ fire at most once.
  static void on_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) self->was_ready_ = true;
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->was_ready_ && !self->reported_) {
      // The device went away or the server died: no more data flows.
      self->reported_ = true;
      if (self->error_) self->error_("Stream ended: " + self->connection_->last_error());
    }
    // Signals on every state change so that a connect() or finish() waiting on this connection
    // checks its condition again.
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  // Drains every fragment available now and stops on a peek error; each peek is followed by a
  // drop, holes included, or the same fragment would come back.
  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) self->reader_(data, bytes);  // a hole (no data) is skipped
      pa_stream_drop(s);
    }
  }

  static void on_write(pa_stream* s, std::size_t requested, void* userdata) {
    auto* self = static_cast<Stream*>(userdata);
    void* data = nullptr;
    std::size_t bytes = requested;
    if (pa_stream_begin_write(s, &data, &bytes) < 0 || !data) return;
    // With 8-byte frames, 4100 bytes offered become 4096 written; a partial frame would shift the
    // channels of every later write.
    bytes -= bytes % self->frame_bytes_;
    if (bytes == 0) {
      // Nothing to write: hands back the buffer begin_write lent.
      pa_stream_cancel_write(s);
      return;
    }
    self->writer_(data, bytes);
    // The buffer from begin_write goes back as is, appended after the data already queued.
    pa_stream_write(s, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  std::shared_ptr<Connection> connection_;
  Direction dir_;
  StreamErrorCallback error_;
  std::function<void(const void*, std::size_t)> reader_;
  std::function<void(void*, std::size_t)> writer_;
  std::size_t frame_bytes_ = 1;
  pa_stream* stream_ = nullptr;
  bool was_ready_ = false;
  bool reported_ = false;
};

// Hands the bytes of one read to a typed callback; copies when the server's block is not aligned for T.
template <class T>
std::function<void(const void*, std::size_t)> typed_reader(InputDataCallback<T> cb) {
  // scratch persists across calls in the mutable lambda, so unaligned reads reuse one allocation;
  // n drops a trailing partial sample, so 10 bytes of int32 give 2 samples.
  return [cb = std::move(cb), scratch = std::vector<T>()](const void* data, std::size_t bytes) mutable {
    const std::size_t n = bytes / sizeof(T);
    // The span points into the server's fragment and holds only during cb, since on_read drops the
    // fragment right after.
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
      cb(std::span<const T>(static_cast<const T*>(data), n));
      return;
    }
    scratch.resize(n);
    std::memcpy(scratch.data(), data, n * sizeof(T));
    cb(std::span<const T>(scratch));
  };
}

template <class T>
std::function<void(void*, std::size_t)> typed_writer(OutputDataCallback<T> cb) {
  return [cb = std::move(cb)](void* data, std::size_t bytes) {
    // Buffers from pa_stream_begin_write are allocated by the server's memory pool, suitably aligned.
    cb(std::span<T>(static_cast<T*>(data), bytes / sizeof(T)));
  };
}

// One default device in one direction, with its connection and the spec read when it was opened.
class Device final : public AudioDevice {
 public:
  Device(std::shared_ptr<Connection> connection, Direction dir, DeviceInfo info)
      : connection_(std::move(connection)), dir_(dir), info_(std::move(info)) {}

  std::string name() const override { return info_.name; }

  std::expected<StreamConfig, std::string> default_input_config() override {
    if (dir_ != Direction::Input) return std::unexpected(std::string("Not an input device"));
    return config();
  }
  std::expected<StreamConfig, std::string> default_output_config() override {
    if (dir_ != Direction::Output) return std::unexpected(std::string("Not an output device"));
    return config();
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const StreamConfig& cfg, InputCallback data, StreamErrorCallback error) override {
    if (dir_ != Direction::Input) return std::unexpected(std::string("Not an input device"));
    pa_sample_format_t format = PA_SAMPLE_INVALID;
    std::function<void(const void*, std::size_t)> reader;
    // The callback's sample type picks the stream format; any other alternative of the variant is
    // refused.
    if (auto* f = std::get_if<InputDataCallback<float>>(&data)) {
      format = pulse_format<float>();
      reader = typed_reader<float>(std::move(*f));
    } else if (auto* s16 = std::get_if<InputDataCallback<std::int16_t>>(&data)) {
      format = pulse_format<std::int16_t>();
      reader = typed_reader<std::int16_t>(std::move(*s16));
    } else if (auto* s32 = std::get_if<InputDataCallback<std::int32_t>>(&data)) {
      format = pulse_format<std::int32_t>();
      reader = typed_reader<std::int32_t>(std::move(*s32));
    } else {
      return std::unexpected(std::string("The sound server carries no 16-bit unsigned samples"));
    }
    return build(cfg, format, std::move(reader), nullptr, std::move(error));
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const StreamConfig& cfg, OutputCallback data, StreamErrorCallback error) override {
    if (dir_ != Direction::Output) return std::unexpected(std::string("Not an output device"));
    // Float if given, otherwise the int16 alternative.
    if (auto* f = std::get_if<OutputDataCallback<float>>(&data)) {
      return build(cfg, pulse_format<float>(), nullptr, typed_writer<float>(std::move(*f)), std::move(error));
    }
    auto& s16 = std::get<OutputDataCallback<std::int16_t>>(data);
    return build(cfg, pulse_format<std::int16_t>(), nullptr, typed_writer<std::int16_t>(std::move(s16)),
                 std::move(error));
  }

 private:
  // Reports the device's native rate, channel count and format, even when from_pulse gives Other.
  StreamConfig config() const {
    return StreamConfig{info_.layout.rate, info_.layout.channels, from_pulse(info_.layout.format)};
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build(
      const StreamConfig& cfg, pa_sample_format_t format, std::function<void(const void*, std::size_t)> reader,
      std::function<void(void*, std::size_t)> writer, StreamErrorCallback error) {
    // The stream takes the caller's rate and channels but the callback type's format, not the
    // device's.
    pa_sample_spec layout{format, cfg.sample_rate, static_cast<std::uint8_t>(cfg.channels)};
    // The range test uses cfg.channels itself, because the uint8 cast above wraps: 300 channels
    // would become 44.
    if (cfg.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&layout)) {
      return std::unexpected("Unsupported stream configuration: " + std::to_string(cfg.sample_rate) + " Hz, " +
                             std::to_string(cfg.channels) + " ch");
    }
    // On failure the unique_ptr destroys the half-connected stream, which disconnects it under the
    // lock.
    auto stream = std::make_unique<Stream>(connection_, dir_, std::move(error));
    if (auto ok = stream->connect(info_.name, layout, std::move(reader), std::move(writer)); !ok) {
      return std::unexpected(ok.error());
    }
    return stream;
  }

  std::shared_ptr<Connection> connection_;
  Direction dir_;
  DeviceInfo info_;
};

// Each device request opens a fresh connection, so input and output never share one; any failure
// gives null and drops the error text.
class PulseAudioHost final : public AudioHost {
 public:
  std::unique_ptr<AudioDevice> default_input_device() override { return open(Direction::Input); }
  std::unique_ptr<AudioDevice> default_output_device() override { return open(Direction::Output); }

 private:
  static std::unique_ptr<AudioDevice> open(Direction dir) {
    auto connection = Connection::open();
    if (!connection) return nullptr;
    auto info = query_default(**connection, dir);
    if (!info) return nullptr;
    return std::make_unique<Device>(std::move(*connection), dir, std::move(*info));
  }
};

}  // namespace

// No connection is made here; the first device request opens one.
std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseAudioHost>(); }

}  // namespace velloquent::platform::linux_impl
