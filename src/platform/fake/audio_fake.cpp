#include "platform/fake/audio_fake.h"

#include <atomic>
#include <thread>

namespace velloquent::platform::fake {

namespace {

// Pause between two output callbacks, so a playing fake stream does not spin a core.
constexpr auto kOutputPeriod = std::chrono::milliseconds(1);
// Output samples kept for played(); enough for several cues.
constexpr std::size_t kPlayedLimit = 1 << 20;

// Only the four input callback types reach this, so any type that is not f32, i16 or i32 is named
// u16.
template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, float>) return "f32";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  return "u16";
}

template <class T>
std::string_view callback_type(const InputDataCallback<T>&) {
  return type_name<T>();
}

}  // namespace

struct FakeAudioHost::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  FakeDeviceScript input;
  FakeDeviceScript output;
  // While hold is true each stream build blocks in wait_for_release; waiting counts the builds
  // blocked there.
  bool hold = false;
  int waiting = 0;
  std::size_t delivered = 0;
  std::size_t alive = 0;
  std::size_t built = 0;
  std::optional<StreamConfig> last_config;
  std::string last_type;
  std::vector<float> played;

  // The notify after raising waiting wakes waiters on changed so they can see the blocked build;
  // the wait ends only once release_opening clears hold.
  void wait_for_release() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    --waiting;
  }
};

namespace {

class FakeStream final : public AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::Shared> shared, std::function<void(std::atomic<bool>&)> body,
             std::optional<std::string> play_error)
      : shared_(std::move(shared)), body_(std::move(body)), play_error_(std::move(play_error)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->alive;
    ++shared_->built;
  }
  // stop is set before the join so the body returns; the input body checks it only before each
  // buffer, so a stop set during its sleep still lets that buffer go out. After the join no
  // callback runs, as AudioStream's destructor requires.
  ~FakeStream() override {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
    std::lock_guard lock(shared_->mutex);
    --shared_->alive;
  }

  std::expected<void, std::string> play() override {
    if (play_error_) {
      return std::unexpected(*play_error_);
    }
    // A second play while the thread exists starts nothing; a scripted play error returns before
    // any thread starts.
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { body_(stop_); });
    }
    return {};
  }

 private:
  std::shared_ptr<FakeAudioHost::Shared> shared_;
  std::function<void(std::atomic<bool>&)> body_;
  std::optional<std::string> play_error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FakeDevice final : public AudioDevice {
 public:
  FakeDevice(std::shared_ptr<FakeAudioHost::Shared> shared, FakeDeviceScript script, bool input)
      : shared_(std::move(shared)), script_(std::move(script)), input_(input) {}

  std::string name() const override { return script_.name; }

  std::expected<StreamConfig, std::string> default_input_config() override {
    if (!input_) return std::unexpected(std::string("Not an input device"));
    return script_.config;
  }
  std::expected<StreamConfig, std::string> default_output_config() override {
    if (input_) return std::unexpected(std::string("Not an output device"));
    return script_.config;
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_input_stream(
      const StreamConfig& config, InputCallback data, StreamErrorCallback error) override {
    // Every build waits and sleeps the open delay before a scripted build error is returned;
    // note_build runs only on success, so last_stream_config keeps the last successful build.
    shared_->wait_for_release();
    if (script_.open_delay.count() > 0) {
      std::this_thread::sleep_for(script_.open_delay);
    }
    if (script_.build_error) {
      return std::unexpected(*script_.build_error);
    }
    note_build(config, std::string(std::visit([](const auto& cb) { return callback_type(cb); }, data)));
    // The body gets copies, so the device keeps its script for further builds.
    auto buffers = script_.input_buffers;
    auto errors = script_.stream_errors;
    auto shared = shared_;
    auto body = [shared, buffers = std::move(buffers), errors = std::move(errors), data = std::move(data),
                 error = std::move(error), period = script_.input_period](std::atomic<bool>& stop) {
      // next starts at now, so the first buffer goes out at once and the rest on a fixed grid:
      // with a 10 ms period and three buffers, at 0, 10 and 20 ms, with no drift from callback
      // time. A zero period sends them back to back.
      auto next = std::chrono::steady_clock::now();
      for (const auto& buffer : buffers) {
        if (stop) return;
        if (period.count() > 0) {
          std::this_thread::sleep_until(next);
          next += period;
        }
        deliver(data, buffer, error);
        // delivered counts every buffer handed to deliver, including one whose type did not match
        // and went to the error callback.
        std::lock_guard lock(shared->mutex);
        ++shared->delivered;
        shared->changed.notify_all();
      }
      for (const auto& e : errors) {
        if (stop) return;
        if (error) error(e);
      }
    };
    return std::make_unique<FakeStream>(shared_, std::move(body), script_.play_error);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> build_output_stream(
      const StreamConfig& config, OutputCallback data, StreamErrorCallback) override {
    shared_->wait_for_release();
    if (script_.build_error) {
      return std::unexpected(*script_.build_error);
    }
    note_build(config, std::holds_alternative<OutputDataCallback<float>>(data) ? "f32" : "i16");
    // A channel count of zero counts as one: 256 frames at two channels give 512 samples per
    // callback, at zero channels 256.
    const std::size_t samples = script_.output_frames * std::max<std::size_t>(1, config.channels);
    auto shared = shared_;
    auto body = [shared, samples, data = std::move(data)](std::atomic<bool>& stop) {
      std::vector<float> f(samples);
      std::vector<std::int16_t> s(samples);
      while (!stop) {
        std::vector<float> wrote;
        if (const auto* cb = std::get_if<OutputDataCallback<float>>(&data)) {
          (*cb)(f);
          wrote = f;
        } else if (const auto* cb16 = std::get_if<OutputDataCallback<std::int16_t>>(&data)) {
          (*cb16)(s);
          // int16 samples are stored as their numeric value, unscaled: 1000 becomes 1000.0.
          wrote.assign(s.begin(), s.end());
        }
        {
          std::lock_guard lock(shared->mutex);
          // Room is clamped at zero and only what fits is kept: with 1048570 samples stored and
          // 512 written, 6 are appended.
          const std::size_t room = kPlayedLimit - std::min(kPlayedLimit, shared->played.size());
          shared->played.insert(shared->played.end(), wrote.begin(),
                                wrote.begin() + static_cast<std::ptrdiff_t>(std::min(room, wrote.size())));
        }
        std::this_thread::sleep_for(kOutputPeriod);
      }
    };
    return std::make_unique<FakeStream>(shared_, std::move(body), script_.play_error);
  }

 private:
  // T is the element type of the scripted buffer's alternative; the samples reach the stream's
  // callback only when it takes that same type.
  static void deliver(const InputCallback& data, const FakeBuffer& buffer, const StreamErrorCallback& error) {
    std::visit(
        [&](const auto& samples) {
          using T = typename std::decay_t<decltype(samples)>::value_type;
          if (const auto* cb = std::get_if<InputDataCallback<T>>(&data)) {
            (*cb)(std::span<const T>(samples));
          } else if (error) {
            error("scripted buffer type differs from the stream's sample type");
          }
        },
        buffer);
  }

  void note_build(const StreamConfig& config, std::string type) {
    std::lock_guard lock(shared_->mutex);
    shared_->last_config = config;
    shared_->last_type = std::move(type);
  }

  std::shared_ptr<FakeAudioHost::Shared> shared_;
  FakeDeviceScript script_;
  bool input_;
};

}  // namespace

FakeAudioHost::FakeAudioHost() : shared_(std::make_shared<Shared>()) {}
// Clearing hold here lets builds still blocked in wait_for_release return.
FakeAudioHost::~FakeAudioHost() { release_opening(); }

void FakeAudioHost::set_input(FakeDeviceScript script) {
  std::lock_guard lock(shared_->mutex);
  shared_->input = std::move(script);
}

void FakeAudioHost::set_output(FakeDeviceScript script) {
  std::lock_guard lock(shared_->mutex);
  shared_->output = std::move(script);
}

void FakeAudioHost::hold_opening() {
  std::lock_guard lock(shared_->mutex);
  shared_->hold = true;
}

void FakeAudioHost::release_opening() {
  std::lock_guard lock(shared_->mutex);
  shared_->hold = false;
  shared_->changed.notify_all();
}

bool FakeAudioHost::opening_waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting > 0;
}

std::size_t FakeAudioHost::input_buffers_delivered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->delivered;
}

std::size_t FakeAudioHost::streams_alive() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->alive;
}

std::size_t FakeAudioHost::streams_built() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->built;
}

std::optional<StreamConfig> FakeAudioHost::last_stream_config() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_config;
}

std::string FakeAudioHost::last_stream_type() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->last_type;
}

std::vector<float> FakeAudioHost::played() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->played;
}

// The device copies the script as it stands now; a later set_input does not change devices already
// handed out.
std::unique_ptr<AudioDevice> FakeAudioHost::default_input_device() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->input.present) return nullptr;
  return std::make_unique<FakeDevice>(shared_, shared_->input, true);
}

std::unique_ptr<AudioDevice> FakeAudioHost::default_output_device() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->output.present) return nullptr;
  return std::make_unique<FakeDevice>(shared_, shared_->output, false);
}

}  // namespace velloquent::platform::fake
