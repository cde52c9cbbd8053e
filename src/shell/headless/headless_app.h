// The framework in-process with no display, for tests: a main loop of its own on a dedicated thread,
// windows, tray and plug-ins that record what was asked of them, and injection of what a user would
// do (shortcut presses, menu clicks, close requests, reopen, a second start).
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/runtime.h"

namespace velloquent::shell::headless {

struct WindowRecord {
  WindowConfig config;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool always_on_top = false;
  bool collection_behavior = false;
  int drags = 0;
  Position position;  // outer position, physical pixels
  double scale = 1.0;
  // The webview's place and size inside the window, once set (logical points).
  std::optional<Position> webview_position;
  std::optional<std::pair<double, double>> webview_size;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

struct TrayRecord {
  TrayConfig config;
  int icon_sets = 0;
  std::optional<bool> is_template;
};

class HeadlessApp;

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(HeadlessApp& app, WindowConfig config);
  const std::string& label() const override { return label_; }
  Outcome show() override;
  Outcome hide() override;
  Outcome set_focus() override;
  Outcome unminimize() override;
  Outcome close() override;
  Outcome set_always_on_top(bool on_top) override;
  std::expected<bool, std::string> is_visible() override;
  std::expected<Position, std::string> outer_position() override;
  std::expected<double, std::string> scale_factor() override;
  Outcome set_webview_bounds(Position position, double width, double height) override;
  Outcome start_dragging() override;
  Outcome apply_collection_behavior() override;

  WindowRecord record() const;
  bool closed() const;
  // Test controls: what the user or the window manager would do.
  void set_minimized(bool minimized);
  void move_to(Position outer);

 private:
  friend class HeadlessApp;
  Outcome alive() const;
  HeadlessApp& app_;
  const std::string label_;
  mutable std::mutex mutex_;
  WindowRecord record_;
  bool closed_ = false;
};

class HeadlessApp final : public App {
 public:
  struct Options {
    std::filesystem::path autostart_dir;  // where launch at login writes; required for its use
    std::filesystem::path executable = "/usr/bin/velloquent";
  };
  explicit HeadlessApp(Options options);
  HeadlessApp() : HeadlessApp(Options{}) {}
  ~HeadlessApp() override;

  void post_to_main(std::function<void()> work) override;
  bool on_main_thread() const override;
  bool wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;
  void emit(std::string_view event, std::string payload_json) override;
  boost::asio::io_context& runtime() override { return runtime_.io(); }
  boost::asio::thread_pool& blocking_pool() override { return runtime_.blocking(); }

  std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowConfig& config) override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_run_event_handler(RunEventHandler handler) override;
  std::expected<std::shared_ptr<TrayIcon>, std::string> build_tray(TrayConfig config) override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  void set_accessory_policy() override;
  std::optional<Monitor> primary_monitor() override;
  Clipboard& clipboard() override;
  Opener& opener() override;
  GlobalShortcuts& global_shortcuts() override;
  void exit(int status) override;

  // Second starts are handed to this callback (arguments, working directory).
  void set_second_instance_handler(std::function<void(App&, std::vector<std::string>, std::string)> handler);

  // --- What was recorded, in order ---
  std::vector<std::string> journal() const;
  std::vector<EmittedEvent> events() const;
  std::vector<std::string> clipboard_texts() const;
  // Called (on the caller's thread) each time the clipboard is stored for exit; also journaled as
  // "clipboard store".
  void on_clipboard_store(std::function<void()> observer);
  std::vector<std::string> opened_urls() const;
  std::optional<TrayRecord> tray(std::string_view id) const;
  std::optional<int> exit_status() const;
  bool accessory() const;
  std::shared_ptr<HeadlessWindow> window(std::string_view label);
  // The monitor primary_monitor reports (1920 x 1080 at scale 1 until set; nullopt for none).
  void set_primary_monitor(std::optional<Monitor> monitor);
  // Makes opener and clipboard fail from now on (error paths of their callers).
  void fail_plugins(bool fail);

  // --- What a user would do; each runs on the main loop and returns once it has run ---
  void press_shortcut(const Shortcut& shortcut, ShortcutState state);
  void click_menu(const std::string& id);
  // A close request from the window manager; the window is destroyed unless the handler prevents it.
  void request_close(const std::string& label);
  void reopen();
  void second_instance(std::vector<std::string> args, std::string cwd);
  // Returns once everything queued to the main loop so far has run.
  void wait_idle();
  // A page's bridge message posted from window label, delivered on the main loop as the GTK shell
  // delivers it; the future holds the call's answer. A message the bridge refuses answers its error.
  std::future<CommandResult> deliver_page_call(std::string label, std::string message);

  // Internal, for the recording plug-ins and windows.
  void note(std::string entry);
  void raise_window_event(HeadlessWindow& window, WindowEvent& event);

 private:
  class RecordingClipboard;
  class RecordingOpener;
  class RecordingShortcuts;
  class RecordingTray;
  void loop();

  Runtime runtime_;
  std::unique_ptr<RecordingClipboard> clipboard_;
  std::unique_ptr<RecordingOpener> opener_;
  std::unique_ptr<RecordingShortcuts> shortcuts_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<RecordingTray>, std::less<>> trays_;
  std::vector<std::string> journal_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> clipboard_texts_;
  std::vector<std::string> opened_urls_;
  std::optional<int> exit_status_;
  bool accessory_ = false;
  bool fail_plugins_ = false;
  std::function<void()> store_observer_;
  std::optional<Monitor> monitor_ = Monitor{{0, 0}, 1920, 1080, 1};
  WindowEventHandler window_handler_;
  RunEventHandler run_handler_;
  std::function<void(App&, std::vector<std::string>, std::string)> second_instance_;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread main_;
  std::thread::id main_id_;
};

}  // namespace velloquent::shell::headless
