/*
 * Doubles for the take tests. TestApp runs a main thread that serves posted work from a queue,
 * alongside two io_context runtime threads, and records every emitted event. Desk answers each
 * Services operation from in-memory windows, clipboard, shortcuts, sessions and history, all under
 * one mutex, and journals what reached the application in front. FakeSession drains the audio a
 * take streams and hands the take's result back once. Tests steer the doubles through Desk's
 * public fields and its hold and release calls, and read back copies of its records; window and
 * clipboard writes go through shell::run_on_main, so they wait for TestApp's main thread.
 */
#include "take_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>

namespace velloquent::dictation::harness {

TestApp::TestApp() {
  // The main thread runs posted work in order. Once stopping_ is set it still finishes whatever is
  // queued, and it returns only when the queue is empty.
  main_ = std::thread([this] {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(queue_mutex_);
        queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
          return;
        }
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  });
  main_id_ = main_.get_id();
  // The work guard keeps io_.run from returning while the two runtime threads have no work, until
  // shut_down resets it.
  guard_.emplace(io_.get_executor());
  for (int i = 0; i < 2; ++i) {
    runtime_threads_.emplace_back([this] { io_.run(); });
  }
}

TestApp::~TestApp() { shut_down(); }

// This runs twice in the tests, from TearDown and from the destructor; the guard check and
// joinable make the second run a no-op.
void TestApp::shut_down() {
  // The runtime threads stop before the main thread. That way, runtime work still waiting in
  // run_on_main can be served by the main thread and return.
  if (guard_) {
    guard_.reset();
    io_.stop();
    for (auto& t : runtime_threads_) {
      t.join();
    }
    runtime_threads_.clear();
    blocking_.join();
  }
  {
    std::lock_guard lock(queue_mutex_);
    // From here on, post_to_main drops new work, and the main loop exits once the queue is empty.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (main_.joinable()) {
    main_.join();
  }
}

void TestApp::post_to_main(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex_);
    // Work posted after shut_down has begun is dropped without running.
    if (stopping_) {
      return;
    }
    queue_.push_back(std::move(work));
  }
  queue_cv_.notify_one();
}

// On the main thread, the loop runs queued work itself between checks, so a done() that depends on
// work posted to main cannot deadlock. On other threads it polls every millisecond.
bool TestApp::wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // done() is checked first, so a condition that is already met returns true even with a zero
    // timeout.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!on_main_thread()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    std::function<void()> work;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait_for(lock, 1ms, [&] { return !queue_.empty(); });
      if (queue_.empty()) continue;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  return true;
}

// When event is the held one, the emitting thread blocks until release_events clears the hold.
// blocked_ lets a test see the block, and the event is recorded only after release.
void TestApp::emit(std::string_view event, std::string payload_json) {
  std::unique_lock lock(mutex_);
  if (held_event_ == event) {
    ++blocked_;
    held_cv_.wait(lock, [&] { return held_event_ != event; });
    --blocked_;
  }
  events_.emplace_back(std::string(event), std::move(payload_json));
}

void TestApp::hold_event(const std::string& event) {
  std::lock_guard lock(mutex_);
  held_event_ = event;
}

void TestApp::release_events() {
  {
    std::lock_guard lock(mutex_);
    held_event_.reset();
  }
  held_cv_.notify_all();
}

bool TestApp::event_blocked() const {
  std::lock_guard lock(mutex_);
  return blocked_ > 0;
}

// The posted task parks the main thread on a shared future, and calling the returned function sets
// the promise so it can go on. The promise lives in a shared_ptr that the returned function holds.
std::function<void()> TestApp::block_main_thread() {
  auto gate = std::make_shared<std::promise<void>>();
  auto opened = gate->get_future().share();
  post_to_main([opened] { opened.wait(); });
  return [gate] { gate->set_value(); };
}

std::vector<std::pair<std::string, std::string>> TestApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

int TestApp::count(std::string_view event) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& [name, payload] : events_) {
    n += name == event ? 1 : 0;
  }
  return n;
}

FakeSession::FakeSession(StreamRequest request, std::function<void(StreamResult)> done)
    : request_(std::move(request)), done_(std::move(done)) {
  // The drain thread polls the request's pcm channel every 10 ms so that it notices stop_. Each
  // chunk adds to bytes_, a timeout loops again, and a Disconnected error marks the audio ended
  // and exits.
  drain_ = std::thread([this] {
    while (!stop_) {
      auto chunk = request_.pcm.recv_for(10ms);
      std::lock_guard lock(mutex_);
      if (chunk) {
        bytes_ += chunk->size();
      } else if (chunk.error() == audio::RecvError::Disconnected) {
        audio_ended_ = true;
        ended_cv_.notify_all();
        return;
      }
    }
  });
}

FakeSession::~FakeSession() {
  // The join returns after at most about one 10 ms poll.
  stop_ = true;
  drain_.join();
}

void FakeSession::finish(StreamResult result) {
  // The exchange leaves done_ empty, so only the first finish reaches the take. Later calls, such
  // as a late result after a drop, do nothing.
  auto done = std::exchange(done_, nullptr);
  if (done) {
    done(std::move(result));
  }
}

bool FakeSession::wait_audio_end(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns false if the sender has not disconnected within timeout.
  return ended_cv_.wait_for(lock, timeout, [&] { return audio_ended_; });
}

std::size_t FakeSession::pcm_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

Desk::Desk() = default;

Desk::~Desk() {
  // Late fetch threads capture this and lock mutex_, so they must be joined before the desk's
  // members are destroyed.
  for (auto& t : late_fetches_) t.join();
}

std::vector<paste::PasteChord> Desk::chords() {
  std::lock_guard lock(mutex_);
  return chords_;
}

// Each service captures this and app by reference, so both the desk and the app must outlive the
// Services built here.
Services Desk::services(shell::App& app) {
  Services s;
  s.window_exists = [this](std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  };
  // A label the desk never added answers an error, not false.
  s.window_visible = [this](std::string_view label) -> std::expected<bool, std::string> {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::unexpected(std::string("no window"));
    return it->second;
  };
  auto set_visible = [this](std::string_view label, bool visible) -> Outcome {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::unexpected(std::string("no window"));
    it->second = visible;
    return {};
  };
  // Like the toolkit's, these window operations run on the main thread and wait for it.
  s.show_window = [set_visible, &app](std::string_view label) {
    return shell::run_on_main(app, [&] { return set_visible(label, true); });
  };
  s.hide_window = [set_visible, &app](std::string_view label) {
    return shell::run_on_main(app, [&] { return set_visible(label, false); });
  };
  s.close_window = [this, &app](std::string_view label) -> Outcome {
    return shell::run_on_main(app, [&]() -> Outcome {
      std::lock_guard lock(mutex_);
      windows_.erase(std::string(label));
      return {};
    });
  };
  s.set_always_on_top = [](std::string_view, bool) -> Outcome { return {}; };
  // fail_overlay makes the build fail with "refused", and so does a label that already exists.
  // Otherwise the overlay window is added as visible and its request is kept for position checks.
  s.build_overlay = [this](const OverlayRequest& request) -> Outcome {
    std::lock_guard lock(mutex_);
    if (fail_overlay) return std::unexpected(std::string("refused"));
    if (windows_.contains(request.label)) return std::unexpected(std::string("a window labelled overlay exists"));
    windows_[request.label] = true;
    overlays_.push_back(request);
    return {};
  };
  s.apply_collection_behavior = [](std::string_view) {};
  s.frontmost_pid = [this, &app]() -> std::optional<std::int32_t> {
    // Fails the test, without stopping the take, when called off the main thread.
    EXPECT_TRUE(app.on_main_thread());
    std::lock_guard lock(mutex_);
    return frontmost;
  };
  // A pid not in running answers nullopt; only pids that were activated are recorded.
  s.activate_app = [this](std::int32_t pid) -> std::optional<bool> {
    std::lock_guard lock(mutex_);
    if (!running.contains(pid)) return std::nullopt;
    activated_.push_back(pid);
    return true;
  };
  s.screens = [this] {
    // start_delay lets a test slow down the take's start. The answer is always one 1440 x 900
    // frame with the mouse at (100, 100).
    std::this_thread::sleep_for(start_delay);
    ScreenInfo info;
    info.mouse = std::pair{100.0, 100.0};
    info.frames = {Rect{0, 0, 1440, 900}};
    return info;
  };
  s.read_clipboard = [this, &app]() -> ClipboardWait {
    std::lock_guard lock(mutex_);
    // The owner and contents are snapshotted when the read begins, so a later user copy does not
    // change what this read restores.
    ++reads_begun_;
    const bool owned = owner_ != Owner::Nobody;
    const auto saved = clipboard_;
    const auto restore = [this, &app, saved] {
      // Like the toolkit's clipboard, writes and restores run on the main thread and wait for it.
      shell::run_on_main(app, [&] {
        std::lock_guard inner(mutex_);
        clipboard_ = saved;
        owner_ = Owner::Us;
        ++owner_changes_;
        ++restores_;
        journal_.push_back("restore");
      });
    };
    // The owner answers the whole read with what it held when the read began, unless it stalls.
    return [this, owned, restore](std::chrono::steady_clock::time_point until) {
      // With no owner, the read answers at once without a saved clipboard.
      if (!owned) return ClipboardFound{false, false, true, std::nullopt};
      std::unique_lock inner(mutex_);
      // A stalling owner holds the read until the until time passes or owner_stalls(false) wakes
      // it. If it is still stalling then, no clipboard is returned.
      owner_cv_.wait_until(inner, until, [this] { return !owner_stalls_; });
      if (owner_stalls_) return ClipboardFound{true, false, false, std::nullopt};
      return ClipboardFound{true, false, true, SavedClipboard{2, restore}};
    };
  };
  s.activate_window = [this](std::uint64_t window) -> std::optional<bool> {
    std::lock_guard lock(mutex_);
    if (!live_windows.contains(window)) return std::nullopt;
    activated_windows_.push_back(window);
    return true;
  };
  s.paste_target = [this]() -> std::optional<TargetWindow> {
    std::lock_guard lock(mutex_);
    if (!front_window) return std::nullopt;
    return TargetWindow{*front_window, "target", target_class, "", ""};
  };
  s.write_clipboard_text = [this, &app](const std::string& text, std::uint64_t, bool) -> Outcome {
    return shell::run_on_main(app, [&]() -> Outcome {
      std::lock_guard lock(mutex_);
      if (refuse_clipboard_writes) return std::unexpected(std::string("refused"));
      clipboard_ = text;
      owner_ = Owner::Us;
      ++owner_changes_;
      // Clearing reads_ means the paste that follows is judged only on fetches made after this
      // write.
      reads_.clear();
      journal_.push_back("write:" + text);
      return {};
    });
  };
  s.simulate_paste = [this](paste::PasteChord chord) -> Outcome {
    std::unique_lock lock(mutex_);
    ++pastes_waiting_;
    // While hold_pastes is on, the paste blocks here, and pastes_waiting_ lets a test see it
    // arrive.
    paste_cv_.wait(lock, [this] { return !pastes_held_; });
    --pastes_waiting_;
    chords_.push_back(chord);
    // The application fetches the clipboard as it handles Ctrl+V, or later when it is busy.
    const auto fetch = [this] {
      // The fetch records the clipboard as it is at fetch time, so a delayed fetch that runs after
      // a restore or a user copy delivers that content instead.
      delivered_.push_back(clipboard_);
      journal_.push_back("paste:" + clipboard_);
      reads_.push_back({shell::PasteClock::now(), true, true});
      fetch_cv_.notify_all();
    };
    // An application that ignores Ctrl+V records no fetch, so wait_paste_reads has no read to
    // find.
    if (app_ignores_ctrl_v) return {};
    if (app_fetch_delay.count() == 0) {
      fetch();
    } else {
      // The delayed fetch runs on its own thread and takes mutex_ itself; the thread is kept in
      // late_fetches_ for the destructor to join.
      late_fetches_.emplace_back([this, fetch, delay = app_fetch_delay] {
        std::this_thread::sleep_for(delay);
        std::lock_guard inner(mutex_);
        fetch();
      });
    }
    return {};
  };
  s.wait_paste_reads = [this](std::chrono::steady_clock::time_point sent, std::chrono::milliseconds quiet,
                              std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    ++fetch_waiters_;
    shell::PasteReadsVerdict verdict;
    // The recorded reads are judged again each time a fetch notifies or the verdict's until time
    // passes, until the verdict stops being Waiting.
    while ((verdict = shell::judge_paste_reads(reads_, sent, shell::PasteClock::now(), quiet, deadline)).state ==
           shell::PasteReadsState::Waiting) {
      fetch_cv_.wait_until(lock, verdict.until);
    }
    --fetch_waiters_;
    switch (verdict.state) {
      case shell::PasteReadsState::Settled:
        return shell::PasteReads::Settled;
      case shell::PasteReadsState::Unsettled:
        return shell::PasteReads::Unsettled;
      // Any other verdict state counts as no fetch.
      default:
        return shell::PasteReads::NotFetched;
    }
  };
  s.end_paste = [] {};
  // Every write, restore, user copy, owner exit and manager takeover counts as an owner change.
  s.clipboard_change_count = [this] {
    std::lock_guard lock(mutex_);
    return owner_changes_;
  };
  // Called after a paste wrote its text: the user's copy since then is the only other content.
  s.clipboard_taken_from_paste = [this] {
    std::lock_guard lock(mutex_);
    return owner_ == Owner::User;
  };
  s.type_text = [this](const std::string& text) -> Outcome {
    std::lock_guard lock(mutex_);
    delivered_.push_back(text);
    journal_.push_back("type:" + text);
    return {};
  };
  s.probe_input_methods = [this] {
    std::lock_guard lock(mutex_);
    return input_methods_;
  };
  s.hold_input_method = [this](const platform::FrameworkState& state) -> Outcome {
    std::lock_guard lock(mutex_);
    // A set hold failure is returned as it is, and nothing is journaled for it.
    if (hold_failure_) return std::unexpected(*hold_failure_);
    journal_.push_back("hold:" + state.engine);
    return {};
  };
  s.give_back_input_method = [this]() -> Outcome {
    std::lock_guard lock(mutex_);
    journal_.push_back("give back");
    return {};
  };
  s.parse_shortcut = [](std::string_view text) -> Outcome {
    // Any shortcut text containing F99 is refused, which gives tests a key that fails to parse.
    if (text.find("F99") != std::string_view::npos) return std::unexpected(std::string("unknown key F99"));
    return {};
  };
  s.register_shortcut = [this](std::string_view text, std::function<void(bool)> handler) -> Outcome {
    std::lock_guard lock(mutex_);
    // Registering the same text again fails until that text is unregistered.
    if (shortcuts_.contains(std::string(text))) return std::unexpected(std::string("already registered"));
    shortcuts_[std::string(text)] = std::move(handler);
    return {};
  };
  s.unregister_shortcut = [this](std::string_view text) -> Outcome {
    std::unique_lock lock(mutex_);
    // Only the first unregister of the held text waits, because the hold is cleared before
    // waiting. The call goes on once release_unregister sets unregister_released_.
    if (unregister_held_ == text) {
      unregister_held_.reset();
      ++unregisters_waiting_;
      unregister_cv_.wait(lock, [this] { return unregister_released_; });
      --unregisters_waiting_;
    }
    // Unregistering a text that is not registered answers an error.
    if (shortcuts_.erase(std::string(text)) == 0) return std::unexpected(std::string("not registered"));
    return {};
  };
  s.set_native_hotkey_paused = [this](bool paused) {
    std::lock_guard lock(mutex_);
    native_paused = paused;
  };
  s.open_web_window = [this] {
    std::lock_guard lock(mutex_);
    ++web_opens;
  };
  s.start_session = [this](StreamRequest request, std::function<void(StreamResult)> done) {
    // The session starts draining at once and stays in sessions_ for the desk's lifetime, so
    // wait_session can find it by index.
    auto session = std::make_shared<FakeSession>(std::move(request), std::move(done));
    std::lock_guard lock(mutex_);
    sessions_.push_back(session);
  };
  // This is the token the first take test expects to see in its request.
  s.access_token = [] { return std::string("test-token"); };
  s.play_start_cue = [] {};
  s.play_stop_cue = [] {};
  s.add_history_entry = [this](const std::string& text, const std::string& model,
                               std::optional<std::int64_t> duration) -> Outcome {
    std::lock_guard lock(mutex_);
    history_.push_back({text, model, duration});
    return {};
  };
  return s;
}

std::map<std::string, bool> Desk::windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}
void Desk::add_window(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  windows_[label] = visible;
}
std::vector<OverlayRequest> Desk::overlays() {
  std::lock_guard lock(mutex_);
  return overlays_;
}
std::vector<std::int32_t> Desk::activated() {
  std::lock_guard lock(mutex_);
  return activated_;
}
std::vector<std::uint64_t> Desk::activated_windows() {
  std::lock_guard lock(mutex_);
  return activated_windows_;
}
void Desk::hold_pastes() {
  std::lock_guard lock(mutex_);
  pastes_held_ = true;
}

void Desk::release_pastes() {
  {
    std::lock_guard lock(mutex_);
    pastes_held_ = false;
  }
  paste_cv_.notify_all();
}

bool Desk::fetch_waiting() {
  std::lock_guard lock(mutex_);
  return fetch_waiters_ > 0;
}

bool Desk::paste_waiting() {
  std::lock_guard lock(mutex_);
  return pastes_waiting_ > 0;
}

std::string Desk::clipboard() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}
// A user copy makes the user the owner, which clipboard_taken_from_paste then reports.
void Desk::user_copies(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  owner_ = Owner::User;
  ++owner_changes_;
}
// With no owner, the next read_clipboard finds nothing to save.
void Desk::owner_exits() {
  std::lock_guard lock(mutex_);
  clipboard_.clear();
  owner_ = Owner::Nobody;
  ++owner_changes_;
}
void Desk::owner_stalls(bool stalls) {
  {
    std::lock_guard lock(mutex_);
    owner_stalls_ = stalls;
  }
  owner_cv_.notify_all();
}
int Desk::reads_begun() {
  std::lock_guard lock(mutex_);
  return reads_begun_;
}
void Desk::manager_takes_over() {
  std::lock_guard lock(mutex_);
  owner_ = Owner::Manager;
  ++owner_changes_;
}
int Desk::restores() {
  std::lock_guard lock(mutex_);
  return restores_;
}
std::vector<std::string> Desk::delivered() {
  std::lock_guard lock(mutex_);
  return delivered_;
}
std::vector<std::string> Desk::journal() {
  std::lock_guard lock(mutex_);
  return journal_;
}
void Desk::set_input_methods(platform::InputMethodProbe probe, std::optional<std::string> hold_failure) {
  std::lock_guard lock(mutex_);
  input_methods_ = std::move(probe);
  hold_failure_ = std::move(hold_failure);
}
std::set<std::string> Desk::registered_shortcuts() {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  for (const auto& [text, handler] : shortcuts_) out.insert(text);
  return out;
}
void Desk::hold_next_unregister(const std::string& text) {
  std::lock_guard lock(mutex_);
  unregister_held_ = text;
  // Resetting unregister_released_ keeps an earlier release from letting the next held unregister
  // straight through.
  unregister_released_ = false;
}
void Desk::release_unregister() {
  {
    std::lock_guard lock(mutex_);
    unregister_held_.reset();
    unregister_released_ = true;
  }
  unregister_cv_.notify_all();
}
bool Desk::unregister_waiting() {
  std::lock_guard lock(mutex_);
  return unregisters_waiting_ > 0;
}
bool Desk::press(const std::string& text, bool pressed) {
  // The handler is copied out and called after the lock is released, so a handler that calls back
  // into the desk does not run under mutex_. An unregistered text returns false.
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(text);
    if (it == shortcuts_.end()) return false;
    handler = it->second;
  }
  handler(pressed);
  return true;
}
std::vector<std::shared_ptr<FakeSession>> Desk::sessions() {
  std::lock_guard lock(mutex_);
  return sessions_;
}
std::shared_ptr<FakeSession> Desk::wait_session(std::size_t index, std::chrono::milliseconds timeout) {
  std::shared_ptr<FakeSession> found;
  // Returns nullptr if the session has not started within timeout.
  testing::wait_until(
      [&] {
        std::lock_guard lock(mutex_);
        if (sessions_.size() > index) found = sessions_[index];
        return found != nullptr;
      },
      timeout);
  return found;
}
std::vector<HistoryRow> Desk::history() {
  std::lock_guard lock(mutex_);
  return history_;
}

// Each buffer holds 1024 mono samples at 48000 Hz; the fixture's 20 buffers make 20480 samples,
// about 426 ms.
platform::fake::FakeDeviceScript input_of_buffers(std::size_t buffers) {
  platform::fake::FakeDeviceScript script;
  script.config = platform::StreamConfig{48000, 1, platform::SampleFormat::F32};
  for (std::size_t i = 0; i < buffers; ++i) {
    script.input_buffers.emplace_back(std::vector<float>(1024, 0.01f));
  }
  return script;
}

}  // namespace velloquent::dictation::harness
