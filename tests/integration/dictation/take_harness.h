// A whole take on doubles: an app handle with its own main loop and runtime, a desk of fake
// collaborators (windows, clipboard, keyboard, shortcuts, history) behind the dictation services, a
// scripted streaming session per take, and the real recorder on a scripted audio host.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "dictation/services.h"
#include "doubles/minimal_app.h"
#include "platform/fake/audio_fake.h"
#include "shell/app.h"
#include "shell/paste_reads.h"
#include "support/process.h"

namespace velloquent::dictation::harness {

using namespace std::chrono_literals;

class TestApp final : public velloquent::testing::MinimalApp {
 public:
  TestApp();
  ~TestApp() override;
  void post_to_main(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_id_; }
  bool wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;
  void emit(std::string_view event, std::string payload_json) override;
  boost::asio::io_context& runtime() override { return io_; }
  boost::asio::thread_pool& blocking_pool() override { return blocking_; }

  std::vector<std::pair<std::string, std::string>> events() const;
  int count(std::string_view event) const;
  // While held, emitting event blocks its caller (a window that does not take events for a while).
  void hold_event(const std::string& event);
  void release_events();
  // Whether some caller is blocked on a held event.
  bool event_blocked() const;
  // Blocks the main thread until the returned release is called (a long typing job).
  std::function<void()> block_main_thread();
  // Stops the runtime and the main loop (before the fixture's doubles go away).
  void shut_down();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::condition_variable held_cv_;
  std::optional<std::string> held_event_;
  int blocked_ = 0;
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread main_;
  std::thread::id main_id_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  boost::asio::thread_pool blocking_{4};
  std::vector<std::thread> runtime_threads_;
};

// One streaming session as the take started it; the test speaks for the service.
class FakeSession {
 public:
  FakeSession(StreamRequest request, std::function<void(StreamResult)> done);
  ~FakeSession();
  void final_text(const std::string& text) { request_.on_final(text); }
  void interim(const std::string& text) { request_.on_interim(text); }
  void finish(StreamResult result);
  // Waits until the recorder's PCM stream has ended.
  bool wait_audio_end(std::chrono::milliseconds timeout);
  std::size_t pcm_bytes() const;
  const StreamRequest& request() const { return request_; }

 private:
  StreamRequest request_;
  std::function<void(StreamResult)> done_;
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool audio_ended_ = false;
  std::size_t bytes_ = 0;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

struct HistoryRow {
  std::string text;
  std::string model;
  std::optional<std::int64_t> duration_ms;
};

// The fake collaborators of a take.
class Desk {
 public:
  Desk();
  ~Desk();
  Services services(shell::App& app);

  // Windows: label -> visible.
  std::map<std::string, bool> windows();
  void add_window(const std::string& label, bool visible);
  bool fail_overlay = false;
  // How long the screens take to answer a start (a slow start, before its overlay).
  std::chrono::milliseconds start_delay{0};
  // The clipboard refuses our paste text.
  bool refuse_clipboard_writes = false;
  std::vector<OverlayRequest> overlays();

  std::optional<std::int32_t> frontmost = 4242;
  std::set<std::int32_t> running{4242};
  std::vector<std::int32_t> activated();
  // The window in front (the paste's target, and what a start remembers when no process is found),
  // the windows an activation by id finds, and those activated.
  std::optional<std::uint64_t> front_window = 0x400001;
  std::set<std::uint64_t> live_windows{0x400001};
  std::vector<std::uint64_t> activated_windows();

  // The clipboard: the user's content, replaced by writes; a restore puts the user's back.
  std::string clipboard();
  int restores();
  // The user copies text in another application: that client owns the clipboard with it.
  void user_copies(const std::string& text);
  // The application that owns the clipboard exits (or gives it up): nobody owns it.
  void owner_exits();
  // While the clipboard's owner stalls (a hung application) it answers no read; once it stops
  // stalling it answers every read waiting, with what it held when the read began.
  void owner_stalls(bool stalls);
  // How many reads of the clipboard have begun.
  int reads_begun();
  // A clipboard manager that takes ownership of each new content takes the clipboard over, offering
  // what it holds now (during a paste: our text) again.
  void manager_takes_over();
  // Everything delivered into the frontmost application, in order (typed or pasted text).
  std::vector<std::string> delivered();
  // Delivery steps in order: "type:X", "write:X", "paste:X", "restore", and an input method's
  // "hold:<engine>", "give back".
  std::vector<std::string> journal();
  // What the input-method frameworks answer, and a hold that fails with this reason.
  void set_input_methods(platform::InputMethodProbe probe, std::optional<std::string> hold_failure = std::nullopt);
  // While held, a paste waits before it delivers (the clipboard keeps our text meanwhile).
  void hold_pastes();
  void release_pastes();
  bool paste_waiting();
  // An application that does nothing on Ctrl+V: it never fetches the pasted text.
  bool app_ignores_ctrl_v = false;
  // How long after Ctrl+V the application fetches the pasted text (0: as it handles the chord).
  std::chrono::milliseconds app_fetch_delay{0};
  // The WM_CLASS of the window in front, and the chords sent to it.
  std::string target_class = "Client";
  std::vector<paste::PasteChord> chords();
  // Whether a paste thread waits for the application to fetch its text.
  bool fetch_waiting();

  std::set<std::string> registered_shortcuts();
  // The next unregistration of text waits until release_unregister (a caller stopped on its way).
  void hold_next_unregister(const std::string& text);
  void release_unregister();
  bool unregister_waiting();
  // Presses or releases a registered shortcut as the plug-in would.
  bool press(const std::string& text, bool pressed);
  bool native_paused = false;
  int web_opens = 0;

  std::vector<std::shared_ptr<FakeSession>> sessions();
  std::shared_ptr<FakeSession> wait_session(std::size_t index, std::chrono::milliseconds timeout = 5s);
  std::vector<HistoryRow> history();

 private:
  std::mutex mutex_;
  std::map<std::string, bool> windows_;
  std::vector<OverlayRequest> overlays_;
  std::vector<std::int32_t> activated_;
  std::vector<std::uint64_t> activated_windows_;
  std::string user_clipboard_ = "user clipboard";
  std::string clipboard_ = "user clipboard";
  int restores_ = 0;
  // Who owns the clipboard, and how often it changed hands.
  enum class Owner { Nobody, User, Us, Manager } owner_ = Owner::User;
  int reads_begun_ = 0;
  bool owner_stalls_ = false;
  std::condition_variable owner_cv_;
  std::uint64_t owner_changes_ = 0;
  bool pastes_held_ = false;
  int pastes_waiting_ = 0;
  std::condition_variable paste_cv_;
  std::vector<shell::PasteRead> reads_;
  std::vector<paste::PasteChord> chords_;
  std::vector<std::thread> late_fetches_;
  int fetch_waiters_ = 0;
  std::condition_variable fetch_cv_;
  std::vector<std::string> delivered_;
  std::vector<std::string> journal_;
  platform::InputMethodProbe input_methods_;
  std::optional<std::string> hold_failure_;
  std::map<std::string, std::function<void(bool)>> shortcuts_;
  std::optional<std::string> unregister_held_;
  bool unregister_released_ = false;
  int unregisters_waiting_ = 0;
  std::condition_variable unregister_cv_;
  std::vector<std::shared_ptr<FakeSession>> sessions_;
  std::vector<HistoryRow> history_;
};

// Audio scripts: n buffers of 1024 samples at 48 kHz.
platform::fake::FakeDeviceScript input_of_buffers(std::size_t buffers);

}  // namespace velloquent::dictation::harness
