/*
 * Runs each take on a capture thread that owns a CaptureContext. The thread opens the default
 * input device, whose callback queues chunks on a capture channel. It then loops: it drains that
 * channel into the take, streams whole blocks to the sink and polls the control channel.
 * AudioRecorder reaches the thread only through that control channel (Stop with a reply, Cancel,
 * or closing it). Only the capture thread sets the shared is_recording and started_at flags,
 * though both sides clear them.
 */
#include "audio/recorder.h"

#include <utility>

#include "base/log.h"

namespace velloquent::audio {

namespace {

using Clock = std::chrono::steady_clock;

auto log() { return base::logger(base::kTargetRecorder); }

struct CaptureContext {
  std::shared_ptr<platform::AudioHost> host;
  std::shared_ptr<EventSink> events;
  Receiver<RecorderCommand> control_rx;
  std::optional<PcmSender> sink;
  std::shared_ptr<Guarded<bool>> is_recording;
  std::shared_ptr<Guarded<StartedAt>> started_at;
  OpenFailed on_failed;
};

// Logs why the take cannot record and tells the one who started it.
void report_failure(const CaptureContext& ctx, const std::string& error) {
  log()->error("{}", error);
  if (ctx.on_failed) {
    ctx.on_failed(error);
  }
}

template <class T>
std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_stream(
    platform::AudioDevice& device, const platform::StreamConfig& config,
    std::shared_ptr<Sender<CaptureChunk>> capture_tx) {
  return device.build_input_stream(
      config, platform::InputDataCallback<T>(capture_callback<T>{std::move(capture_tx), config.channels}),
      [](const std::string& error) { log()->error("Audio stream error: {}", error); });
}

}  // namespace

// False with no start time or a clock reading before it; for a start at t, now = t + 149 ms gives
// false and t + 150 ms gives true.
bool min_duration_reached(StartedAt started_at, Clock::time_point now) {
  return started_at && now >= *started_at && now - *started_at >= MIN_DURATION;
}

AudioRecorder::AudioRecorder(std::shared_ptr<platform::AudioHost> host)
    : is_recording_(std::make_shared<Guarded<bool>>()),
      started_at_(std::make_shared<Guarded<StartedAt>>()),
      capture_threads_(std::make_shared<std::atomic<int>>(0)),
      host_(std::move(host)) {}

// Closing the control channel first lets the join finish. Without it, the thread's poll would
// never see Disconnected and would keep looping.
AudioRecorder::~AudioRecorder() {
  {
    std::lock_guard lock(control_tx_mutex_);
    control_tx_.reset();
  }
  join_thread();
}

namespace {

template <class G, class V>
void store(G& guarded, V value) {
  std::lock_guard lock(guarded.mutex);
  guarded.value = std::move(value);
}

// The capture thread: opens the device, then drains, streams and waits for a control message until
// the take ends. Returns the stream so that the caller drops the sink before it.
std::unique_ptr<platform::AudioStream> run_capture(CaptureContext& ctx) {
  auto& is_recording = *ctx.is_recording;
  auto& started_at = *ctx.started_at;
  auto device = ctx.host->default_input_device();
  if (!device) {
    report_failure(ctx, "No input device available");
    return nullptr;
  }
  const auto config = device->default_input_config();
  if (!config) {
    report_failure(ctx, "Failed to get input config: " + config.error());
    return nullptr;
  }
  auto [capture_tx, capture_rx] = make_channel<CaptureChunk>();
  // The callback keeps its own copy of this shared sender. Dropping this copy below leaves the
  // stream as the only owner, so the capture channel ends with the stream.
  auto tx = std::make_shared<Sender<CaptureChunk>>(std::move(capture_tx));
  std::expected<std::unique_ptr<platform::AudioStream>, std::string> built;
  switch (config->format) {
    case platform::SampleFormat::F32: built = build_stream<float>(*device, *config, tx); break;
    case platform::SampleFormat::I16: built = build_stream<std::int16_t>(*device, *config, tx); break;
    case platform::SampleFormat::I32: built = build_stream<std::int32_t>(*device, *config, tx); break;
    case platform::SampleFormat::U16: built = build_stream<std::uint16_t>(*device, *config, tx); break;
    default: report_failure(ctx, "Unsupported sample format"); return nullptr;
  }
  tx.reset();  // the stream's callback holds the only sender now
  if (!built) {
    report_failure(ctx, "Failed to build stream: " + built.error());
    return nullptr;
  }
  std::unique_ptr<platform::AudioStream> stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    report_failure(ctx, "Failed to play stream: " + played.error());
    return nullptr;  // drops the stream
  }
  // The device may have taken its time to open: a take abandoned meanwhile does not begin, and a
  // stop that came meanwhile is handled in the first pass.
  std::optional<RecorderCommand> early;
  // This non-waiting look decides whether the take begins. A Cancel or a closed control channel (a
  // newer start, join_thread or the destructor) returns before any flag is set. A Stop is kept for
  // the first loop pass, which drains once before honouring it.
  if (auto pending = ctx.control_rx.try_recv(); pending) {
    if (std::holds_alternative<RecorderCommand::Cancel>(pending->value)) {
      log()->info("Audio capture dropped: the take ended while the device was opening");
      return stream;
    }
    early = std::move(*pending);
  } else if (pending.error() == RecvError::Disconnected) {
    log()->info("Audio capture dropped: the take ended while the device was opening");
    return stream;
  }
  // The flags are set only once the stream plays, so is_recording stays false while the device
  // opens and a start in that window is not refused.
  store(is_recording, true);
  store(started_at, StartedAt(Clock::now()));
  log()->info("Audio stream started ({} Hz, {} ch)", config->sample_rate, config->channels);

  const double ratio = static_cast<double>(TARGET_RATE) / static_cast<double>(config->sample_rate);
  auto resampler = SincResampler::create(ratio);
  if (!resampler) {
    store(is_recording, false);
    store(started_at, StartedAt());
    report_failure(ctx, "Failed to create resampler: " + resampler.error());
    return stream;
  }
  // The room for one block's output: 1024 × ratio (341.33 at 48 kHz) widened by kMaxRelativeRatio,
  // plus 10, then truncated.
  const std::size_t output_bound =
      static_cast<std::size_t>(static_cast<double>(BLOCK_FRAMES) * ratio * kMaxRelativeRatio + 10.0);
  std::vector<float> take_samples;
  std::vector<float> pending_samples;
  pending_samples.reserve(PENDING_CAPACITY);

  for (;;) {
    drain_captured_audio(ctx.sink, capture_rx, take_samples, pending_samples, *ctx.events);
    // Blocks are resampled only once 1024 samples have gathered; a shorter tail waits for the
    // flush on Stop.
    if (pending_samples.size() >= BLOCK_FRAMES) {
      stream_resampled_chunks(*resampler, output_bound, pending_samples, ctx.sink, false);
    }
    // A kept Stop is taken once, since the exchange leaves early empty. Otherwise the wait of at
    // most CONTROL_POLL paces the loop, and Empty just starts another drain.
    auto command = early ? std::expected<RecorderCommand, RecvError>(std::move(*std::exchange(early, std::nullopt)))
                         : ctx.control_rx.recv_for(CONTROL_POLL);
    if (!command) {
      if (command.error() == RecvError::Disconnected) {
        return stream;
      }
      continue;
    }
    if (std::holds_alternative<RecorderCommand::Cancel>(command->value)) {
      store(is_recording, false);
      store(started_at, StartedAt());
      return stream;
    }
    auto& stop = std::get<RecorderCommand::Stop>(command->value);
    // The last drain takes chunks queued since the previous pass, and the flush pads the final
    // partial block with zeros.
    drain_captured_audio(ctx.sink, capture_rx, take_samples, pending_samples, *ctx.events);
    stream_resampled_chunks(*resampler, output_bound, pending_samples, ctx.sink, true);
    // The flags are cleared before the reply, so a stop() holding the take already reads
    // is_recording as false. If that stop has given up, the send fails and the take is dropped.
    store(is_recording, false);
    store(started_at, StartedAt());
    stop.reply.send(TakeResult{std::move(take_samples), config->sample_rate});
    return stream;
  }
}

}  // namespace

void AudioRecorder::start(std::shared_ptr<EventSink> events, std::optional<PcmSender> sink, OpenFailed on_failed) {
  if (is_recording()) {
    return;  // sink and events are dropped here
  }
  auto [control_tx, control_rx] = make_channel<RecorderCommand>();
  {
    std::lock_guard lock(control_tx_mutex_);
    // Replacing the sender closes the previous control channel. This is how an older thread still
    // opening its device learns to drop its take, since is_recording was still false when start
    // checked it.
    control_tx_.reset();
    control_tx_.emplace(std::move(control_tx));
  }
  // The count rises before the thread exists and falls only after its context, sink and stream are
  // gone, so capture_running covers the thread's whole life.
  capture_threads_->fetch_add(1);
  std::thread thread([host = host_, events = std::move(events), control_rx = std::move(control_rx),
                      sink = std::move(sink), is_recording = is_recording_, started_at = started_at_,
                      on_failed = std::move(on_failed), running = capture_threads_]() mutable {
    {
      CaptureContext ctx{std::move(host),       std::move(events),       std::move(control_rx), std::move(sink),
                         std::move(is_recording), std::move(started_at), std::move(on_failed)};
      std::unique_ptr<platform::AudioStream> stream;
      try {
        stream = run_capture(ctx);
      } catch (const std::exception& e) {
        // A thread that fails ends like one that returned: its take is gone, a stop finds nobody,
        // and the next take starts from an idle recorder.
        log()->error("Capture thread failed: {}", e.what());
        store(*ctx.is_recording, false);
        store(*ctx.started_at, StartedAt());
      }
      // End of the take: the session sees its PCM stream end first, then the device stops.
      ctx.sink.reset();
      stream.reset();
    }
    running->fetch_sub(1);
  });
  std::lock_guard lock(thread_mutex_);
  // An older joinable thread that nobody joined is detached, since assigning over a joinable
  // std::thread terminates the process.
  if (thread_ && thread_->joinable()) {
    thread_->detach();
  }
  thread_ = std::move(thread);
}

std::expected<TakeResult, StopError> AudioRecorder::stop() {
  if (stopping_.exchange(true)) {
    return std::unexpected(StopError{StopError::Kind::AlreadyStopping, "Already stopping"});
  }
  std::expected<TakeResult, StopError> outcome;
  {
    auto [reply_tx, reply_rx] = make_channel<TakeResult>();
    // With no control sender (no take started, or one already joined), the command and its reply
    // sender are dropped here, so recv_for sees Disconnected at once instead of waiting STOP_WAIT.
    // A thread that ends on a Cancel or a closed channel drops a queued Stop the same way.
    send_control(RecorderCommand{RecorderCommand::Stop{std::move(reply_tx)}});
    auto reply = reply_rx.recv_for(STOP_WAIT);
    if (reply) {
      join_thread();
      outcome = std::move(*reply);
    } else {
      // Without a reply the thread has not cleared the flags, so they are cleared here before
      // waiting for it.
      store(*is_recording_, false);
      store(*started_at_, StartedAt());
      join_thread();
      outcome = std::unexpected(StopError{StopError::Kind::NoAudio, "Timeout waiting for audio data"});
    }
  }
  stopping_ = false;
  return outcome;
}

void AudioRecorder::cancel() {
  // While the device is still opening, is_recording is false and nothing is sent.
  if (is_recording()) {
    send_control(RecorderCommand{RecorderCommand::Cancel{}});
    join_thread();
  }
}

void AudioRecorder::abandon() { send_control(RecorderCommand{RecorderCommand::Cancel{}}); }

bool AudioRecorder::capture_running() const { return capture_threads_->load() > 0; }

void AudioRecorder::send_control(RecorderCommand command) {
  std::lock_guard lock(control_tx_mutex_);
  if (control_tx_) {
    control_tx_->send(std::move(command));  // a failed send drops the command (and a Stop's reply)
  }
}

void AudioRecorder::join_thread() {
  {
    std::lock_guard lock(thread_mutex_);
    if (thread_) {
      // The join runs under thread_mutex_, so a concurrent start waits for it. The control channel
      // is closed only afterwards, leaving nothing for a later send_control to reach.
      std::thread t = std::move(*thread_);
      thread_.reset();
      if (t.joinable()) {
        t.join();
      }
    }
  }
  std::lock_guard lock(control_tx_mutex_);
  control_tx_.reset();
}

bool AudioRecorder::is_recording() const {
  std::lock_guard lock(is_recording_->mutex);
  return is_recording_->value;
}

bool AudioRecorder::has_min_duration() const {
  std::lock_guard lock(started_at_->mutex);
  return min_duration_reached(started_at_->value, Clock::now());
}

}  // namespace velloquent::audio
