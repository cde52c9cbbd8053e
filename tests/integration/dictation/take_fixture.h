// The fixture of the take tests: a fresh home with its settings file, the doubles of take_harness.h
// placed into the app's managed state, a log capture, and a teardown that waits for every thread of
// the take before the doubles go away.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "dictation/context.h"
#include "dictation/take_end.h"
#include "dictation/take_start.h"
#include "dictation/take_state.h"
#include "dictation/threads.h"
#include "settings/settings.h"
#include "take_harness.h"

namespace velloquent::dictation::harness {

class TakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    base::logger(base::kTargetLib)->sinks().push_back(log_);
    host_ = std::make_shared<platform::fake::FakeAudioHost>();
    host_->set_input(input_of_buffers(20));
    app_ = std::make_unique<TestApp>();
    auto services = std::make_shared<Services>(desk_.services(*app_));
    bind(*services);
    ASSERT_TRUE(manage_dictation(*app_, services, timings()));
    state_ = app_->state().get<TakeState>();
    recorder_ = std::make_shared<audio::AudioRecorder>(host_);
    app_->state().manage(recorder_);
    desk_.add_window("main", true);
  }

  void TearDown() override {
    EXPECT_TRUE(wait_for_detached_threads(std::chrono::seconds(15)));
    recorder_->cancel();
    app_->shut_down();
    auto& sinks = base::logger(base::kTargetLib)->sinks();
    std::erase(sinks, log_);
  }

  // The take's timings for a fixture; the real ones unless a fixture shortens some.
  virtual TakeTimings timings() const { return {}; }

  void change_settings(const std::function<void(settings::AppSettings&)>& edit) {
    auto s = settings::get_settings();
    edit(s);
    settings::save_settings_file(s);
  }

  // Lets a fixture put real modules behind some services.
  virtual void bind(Services&) {}

  bool logged(std::string_view text) const {
    for (const auto& line : log_->last_formatted()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Waits until the take of the press has started recording; its session.
  std::shared_ptr<FakeSession> press_and_record(std::size_t session_index) {
    on_ptt_press(*app_);
    auto session = desk_.wait_session(session_index);
    EXPECT_TRUE(session);
    EXPECT_TRUE(velloquent::testing::wait_until([&] { return recorder_->is_recording(); }, 5s));
    return session;
  }

  // Waits for the end of a take that reached the waiter (its "history-updated").
  bool wait_history_updated(int count, std::chrono::milliseconds timeout = 10s) {
    return velloquent::testing::wait_until([&] { return app_->count("history-updated") >= count; }, timeout);
  }

  bool wait_idle(std::chrono::milliseconds timeout = 10s) {
    return velloquent::testing::wait_until([&] { return !state_->RECORDING_IN_PROGRESS.load(); }, timeout) &&
           wait_for_detached_threads(timeout);
  }

  velloquent::testing::TempDir home_;
  Desk desk_;
  std::shared_ptr<platform::fake::FakeAudioHost> host_;
  std::shared_ptr<audio::AudioRecorder> recorder_;
  std::unique_ptr<TestApp> app_;
  std::shared_ptr<TakeState> state_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

}  // namespace velloquent::dictation::harness
