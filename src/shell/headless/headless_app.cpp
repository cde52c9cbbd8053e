/*
 * Runs the app framework in-process with no display: a dedicated thread pops tasks from a FIFO
 * queue as the main loop, and windows, tray icons, clipboard, opener and global shortcuts write
 * each request they get into vectors guarded by the app's mutex_. Test entry points such as
 * press_shortcut, click_menu, request_close, reopen, second_instance and deliver_page_call hand
 * their work to that loop through run_on_main or post_to_main, so every handler runs on the loop
 * thread. Windows and plug-ins keep a reference to the app and report back through note and
 * raise_window_event. Handlers and observers are copied out under a lock and called after it is
 * released, so a handler can call back into the app without blocking on the same non-recursive
 * mutex.
 */
#include "shell/headless/headless_app.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <utility>

#include "shell/bridge.h"
#include "shell/launch_at_login.h"
#include "shell/opener_policy.h"
#include "base/log.h"

namespace velloquent::shell::headless {

// ---------------------------------------------------------------- plug-ins

class HeadlessApp::RecordingClipboard final : public Clipboard {
 public:
  explicit RecordingClipboard(HeadlessApp& app) : app_(app) {}
  Outcome write_text(const std::string& text) override {
    std::lock_guard lock(app_.mutex_);
    if (app_.fail_plugins_) return std::unexpected(std::string("clipboard unavailable"));
    app_.clipboard_texts_.push_back(text);
    app_.journal_.push_back("clipboard " + text);
    // A plain write clears the paste mark, so holds_paste_text turns false until the next
    // successful write_text_for_paste.
    paste_text_ = false;
    return {};
  }
  // The mark is set only after write_text returns, since write_text clears it; a failed write
  // leaves it false. The paste target is ignored.
  Outcome write_text_for_paste(const std::string& text, const PasteTarget&) override {
    auto written = write_text(text);
    if (written) paste_text_ = true;
    return written;
  }
  // No application reads from this clipboard: every wait answers at once, as if its reads were over.
  PasteReads wait_for_paste_reads(std::chrono::steady_clock::time_point, std::chrono::milliseconds,
                                  std::chrono::milliseconds) override {
    return PasteReads::Settled;
  }
  void end_paste() override {}
  bool holds_paste_text() override { return paste_text_; }
  // The observer is copied under mutex_ and called after the lock is released, so it may call
  // journal() or other locking methods of the app.
  void store_for_exit() override {
    std::function<void()> observer;
    {
      std::lock_guard lock(app_.mutex_);
      app_.journal_.push_back("clipboard store");
      observer = app_.store_observer_;
    }
    if (observer) observer();
  }
  void release_for_exit() override {
    std::lock_guard lock(app_.mutex_);
    app_.journal_.push_back("clipboard release");
  }

 private:
  HeadlessApp& app_;
  // Atomic because holds_paste_text reads it without taking the app's mutex.
  std::atomic<bool> paste_text_{false};  // the last write was paste text
};

class HeadlessApp::RecordingOpener final : public Opener {
 public:
  explicit RecordingOpener(HeadlessApp& app) : app_(app) {}
  Outcome open_url(const std::string& url) override {
    // The address check comes before the lock and before fail_plugins_, so a refused address fails
    // with its own message even while plug-ins fail, and it is never journaled.
    if (!opener_allows(url)) {
      base::logger(base::kTargetLib)->warn("Opener refused an address that is not http, https or about: {}", url);
      return std::unexpected(fmt::format("Not allowed to open {}", url));
    }
    std::lock_guard lock(app_.mutex_);
    if (app_.fail_plugins_) return std::unexpected(std::string("opener unavailable"));
    app_.opened_urls_.push_back(url);
    app_.journal_.push_back("open " + url);
    return {};
  }

 private:
  HeadlessApp& app_;
};

class HeadlessApp::RecordingShortcuts final : public GlobalShortcuts {
 public:
  explicit RecordingShortcuts(HeadlessApp& app) : app_(app) {}
  Outcome register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    // The shortcut map has its own mutex; note then takes the app's mutex, so the lock order here
    // is this mutex first, then the app's.
    std::lock_guard lock(mutex_);
    // Keys are to_string(shortcut), so two shortcuts with the same text form count as one; a
    // duplicate keeps the first handler.
    if (!handlers_.try_emplace(to_string(shortcut), std::move(handler)).second) {
      return std::unexpected(fmt::format("{} is already registered", to_string(shortcut)));
    }
    app_.note("register_shortcut " + to_string(shortcut));
    return {};
  }
  Outcome unregister(const Shortcut& shortcut) override {
    std::lock_guard lock(mutex_);
    if (handlers_.erase(to_string(shortcut)) == 0) {
      return std::unexpected(fmt::format("{} is not registered", to_string(shortcut)));
    }
    app_.note("unregister_shortcut " + to_string(shortcut));
    return {};
  }
  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    return handlers_.contains(to_string(shortcut));
  }
  // Returns a copy so press_shortcut can call the handler with no lock held; an unknown shortcut
  // gives an empty handler.
  ShortcutHandler handler(const Shortcut& shortcut) const {
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find(to_string(shortcut));
    return it == handlers_.end() ? ShortcutHandler{} : it->second;
  }

 private:
  HeadlessApp& app_;
  mutable std::mutex mutex_;
  std::map<std::string, ShortcutHandler> handlers_;
};

class HeadlessApp::RecordingTray final : public TrayIcon {
 public:
  // id_ is initialized from config.id before the body moves config into record_.
  RecordingTray(HeadlessApp& app, TrayConfig config) : app_(app), id_(config.id) { record_.config = std::move(config); }
  const std::string& id() const override { return id_; }
  Outcome set_icon(const std::vector<unsigned char>& png) override {
    // An empty image is rejected before anything changes; icon_sets counts only successful sets.
    if (png.empty()) return std::unexpected(std::string("empty icon image"));
    std::lock_guard lock(app_.mutex_);
    record_.config.icon_png = png;
    ++record_.icon_sets;
    return {};
  }
  Outcome set_icon_as_template(bool is_template) override {
    std::lock_guard lock(app_.mutex_);
    record_.is_template = is_template;
    return {};
  }
  TrayRecord record() const {
    std::lock_guard lock(app_.mutex_);
    return record_;
  }
  // Copied out so click_menu can call it without holding the app's mutex.
  std::function<void(const std::string&)> menu_handler() const {
    std::lock_guard lock(app_.mutex_);
    return record_.config.on_menu_event;
  }

 private:
  HeadlessApp& app_;
  const std::string id_;
  TrayRecord record_;
};

// ---------------------------------------------------------------- windows

HeadlessWindow::HeadlessWindow(HeadlessApp& app, WindowConfig config) : app_(app), label_(config.label) {
  // These fields are read before config is moved into record_; with no configured position, the
  // default Position stays.
  record_.visible = config.visible;
  record_.always_on_top = config.always_on_top;
  if (config.position) record_.position = *config.position;
  record_.config = std::move(config);
}

// Reads closed_ without locking; every caller already holds mutex_.
Outcome HeadlessWindow::alive() const {
  if (closed_) return std::unexpected(fmt::format("window {} is closed", label_));
  return {};
}

// The liveness check and the body run under the window's mutex. The journal note comes after that
// scope, so the window lock is released before the app lock is taken. A closed window returns its
// error and nothing is journaled. For a window labelled main, show journals "show main".
#define VELLOQUENT_WINDOW_OP(name, body)              \
  Outcome HeadlessWindow::name() {                     \
    {                                                 \
      std::lock_guard lock(mutex_);                   \
      if (auto ok = alive(); !ok) return ok;          \
      body;                                           \
    }                                                 \
    app_.note(fmt::format("{} {}", #name, label_));   \
    return {};                                        \
  }

VELLOQUENT_WINDOW_OP(show, record_.visible = true)
VELLOQUENT_WINDOW_OP(hide, record_.visible = false; record_.focused = false)
VELLOQUENT_WINDOW_OP(set_focus, record_.focused = true)
VELLOQUENT_WINDOW_OP(unminimize, record_.minimized = false)
VELLOQUENT_WINDOW_OP(start_dragging, ++record_.drags)
VELLOQUENT_WINDOW_OP(apply_collection_behavior, record_.collection_behavior = true)
#undef VELLOQUENT_WINDOW_OP

Outcome HeadlessWindow::set_always_on_top(bool on_top) {
  {
    std::lock_guard lock(mutex_);
    if (auto ok = alive(); !ok) return ok;
    record_.always_on_top = on_top;
  }
  // fmt writes the bool as text, e.g. "set_always_on_top main true".
  app_.note(fmt::format("set_always_on_top {} {}", label_, on_top));
  return {};
}

Outcome HeadlessWindow::close() {
  {
    std::lock_guard lock(mutex_);
    if (auto ok = alive(); !ok) return ok;
    // A second close fails through alive(). The window stays in windows_, but lookups skip it, and
    // its label can be reused.
    closed_ = true;
    record_.visible = false;
  }
  app_.note("close " + label_);
  WindowEvent destroyed;
  destroyed.kind = WindowEvent::Kind::Destroyed;
  // Raised after both locks are released, so the handler can query the app; window(label) already
  // returns nullptr for this window.
  app_.raise_window_event(*this, destroyed);
  return {};
}

std::expected<bool, std::string> HeadlessWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return record_.visible;
}

std::expected<Position, std::string> HeadlessWindow::outer_position() {
  std::lock_guard lock(mutex_);
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return record_.position;
}

std::expected<double, std::string> HeadlessWindow::scale_factor() {
  std::lock_guard lock(mutex_);
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return record_.scale;
}

// Only recorded; it is not journaled.
Outcome HeadlessWindow::set_webview_bounds(Position position, double width, double height) {
  std::lock_guard lock(mutex_);
  if (auto ok = alive(); !ok) return ok;
  record_.webview_position = position;
  record_.webview_size = std::pair{width, height};
  return {};
}

WindowRecord HeadlessWindow::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

bool HeadlessWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// This test control has no liveness check, journal entry or event, so it also works on a closed
// window.
void HeadlessWindow::set_minimized(bool minimized) {
  std::lock_guard lock(mutex_);
  record_.minimized = minimized;
}

// A test control with no liveness check. The Moved event is raised after the window lock is
// released.
void HeadlessWindow::move_to(Position outer) {
  {
    std::lock_guard lock(mutex_);
    record_.position = outer;
  }
  WindowEvent moved;
  moved.kind = WindowEvent::Kind::Moved;
  moved.position = outer;
  app_.raise_window_event(*this, moved);
}

// ---------------------------------------------------------------- app

HeadlessApp::HeadlessApp(Options options)
    : clipboard_(std::make_unique<RecordingClipboard>(*this)),
      opener_(std::make_unique<RecordingOpener>(*this)),
      shortcuts_(std::make_unique<RecordingShortcuts>(*this)) {
  // Launch at login is offered only when an autostart directory is given.
  if (!options.autostart_dir.empty()) {
    state().manage(std::make_shared<LaunchAtLogin>(options.autostart_dir, options.executable));
  }
  // The constructor waits until the thread has stored main_id_, so on_main_thread is correct once
  // the constructor returns. The local promise outlives its use because of this wait.
  std::promise<void> started;
  main_ = std::thread([this, &started] {
    main_id_ = std::this_thread::get_id();
    started.set_value();
    loop();
  });
  started.get_future().wait();
}

HeadlessApp::~HeadlessApp() {
  {
    std::lock_guard lock(queue_mutex_);
    // Setting stopping_ under queue_mutex_ keeps it consistent with the loop's wait predicate;
    // join then waits for the loop to drain.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  main_.join();
}

void HeadlessApp::loop() {
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(queue_mutex_);
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Returns only when the queue is empty, so tasks queued before stopping_ was set still run.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs outside the queue lock, so the task may post more work.
    work();
  }
}

void HeadlessApp::post_to_main(std::function<void()> work) {
  {
    std::lock_guard lock(queue_mutex_);
    // Work posted once stopping_ is set is discarded without notice.
    if (stopping_) return;
    queue_.push_back(std::move(work));
  }
  queue_cv_.notify_one();
}

bool HeadlessApp::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

// On the loop thread this runs queued tasks itself while it waits, so a task waiting on later
// tasks still makes progress. Other threads poll done every 1 ms. done is tested before the
// deadline on each pass, so with a zero timeout it returns true only if done already holds.
bool HeadlessApp::wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  constexpr auto kRecheck = std::chrono::milliseconds(1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!on_main_thread()) {
      std::this_thread::sleep_for(kRecheck);
      continue;
    }
    std::function<void()> work;
    {
      std::unique_lock lock(queue_mutex_);
      // Waits at most 1 ms for work, so done and the deadline are checked again even when the
      // queue stays empty.
      queue_cv_.wait_for(lock, kRecheck, [&] { return !queue_.empty(); });
      if (queue_.empty()) continue;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  return true;
}

void HeadlessApp::emit(std::string_view event, std::string payload_json) {
  // As in the real shell, a payload that is not JSON never reaches a page.
  if (!nlohmann::json::accept(payload_json)) return;
  std::lock_guard lock(mutex_);
  // For emit("x", "{}"), this journals "emit x {}".
  journal_.push_back(fmt::format("emit {} {}", event, payload_json));
  events_.push_back({std::string(event), std::move(payload_json)});
}

std::expected<std::shared_ptr<Window>, std::string> HeadlessApp::build_window(const WindowConfig& config) {
  return run_on_main(*this, [&]() -> std::expected<std::shared_ptr<Window>, std::string> {
    std::lock_guard lock(mutex_);
    // Labels need to be unique only among open windows; a closed window's entry is replaced.
    if (const auto it = windows_.find(config.label); it != windows_.end() && !it->second->closed()) {
      return std::unexpected(fmt::format("a window with label `{}` already exists", config.label));
    }
    auto window = std::make_shared<HeadlessWindow>(*this, config);
    windows_[config.label] = window;
    journal_.push_back(fmt::format("build_window {} visible={}", config.label, config.visible));
    return window;
  });
}

std::shared_ptr<Window> HeadlessApp::get_window(std::string_view label) { return window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  // Closed windows stay in windows_ but are hidden from every lookup.
  if (it == windows_.end() || it->second->closed()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Window>> HeadlessApp::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  // std::map yields the open windows in label order.
  for (const auto& [label, w] : windows_) {
    if (!w->closed()) out.push_back(w);
  }
  return out;
}

void HeadlessApp::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void HeadlessApp::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  run_handler_ = std::move(handler);
}

void HeadlessApp::set_second_instance_handler(
    std::function<void(App&, std::vector<std::string>, std::string)> handler) {
  std::lock_guard lock(mutex_);
  second_instance_ = std::move(handler);
}

std::expected<std::shared_ptr<TrayIcon>, std::string> HeadlessApp::build_tray(TrayConfig config) {
  return run_on_main(*this, [&]() -> std::expected<std::shared_ptr<TrayIcon>, std::string> {
    // Rejected before the lock is taken. Nothing in this file erases from trays_, so an id stays
    // taken for the app's lifetime.
    if (config.icon_png.empty()) return std::unexpected(std::string("tray icon image is empty"));
    std::lock_guard lock(mutex_);
    if (trays_.contains(config.id)) return std::unexpected(fmt::format("tray `{}` already exists", config.id));
    journal_.push_back("build_tray " + config.id);
    // config is moved here, so the map key comes from tray->id() and not from config.id.
    auto tray = std::make_shared<RecordingTray>(*this, std::move(config));
    trays_[tray->id()] = tray;
    return tray;
  });
}

std::shared_ptr<TrayIcon> HeadlessApp::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

Clipboard& HeadlessApp::clipboard() { return *clipboard_; }
Opener& HeadlessApp::opener() { return *opener_; }
GlobalShortcuts& HeadlessApp::global_shortcuts() { return *shortcuts_; }

void HeadlessApp::set_accessory_policy() {
  std::lock_guard lock(mutex_);
  accessory_ = true;
  journal_.push_back("set_accessory_policy");
}

std::optional<Monitor> HeadlessApp::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor_;
}

void HeadlessApp::set_primary_monitor(std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

// Only records and journals the status; the loop keeps running.
void HeadlessApp::exit(int status) {
  std::lock_guard lock(mutex_);
  exit_status_ = status;
  journal_.push_back(fmt::format("exit {}", status));
}

void HeadlessApp::on_clipboard_store(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  store_observer_ = std::move(observer);
}

void HeadlessApp::note(std::string entry) {
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(entry));
}

// The handler gets the event by reference so it can set close_prevented, which request_close reads
// after the call.
void HeadlessApp::raise_window_event(HeadlessWindow& window, WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  if (handler) handler(*this, window, event);
}

std::vector<std::string> HeadlessApp::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}
std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<std::string> HeadlessApp::clipboard_texts() const {
  std::lock_guard lock(mutex_);
  return clipboard_texts_;
}
std::vector<std::string> HeadlessApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}
std::optional<TrayRecord> HeadlessApp::tray(std::string_view id) const {
  std::shared_ptr<RecordingTray> tray;
  {
    std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    tray = it->second;
  }
  // Called after mutex_ is released, because record() locks the same app mutex again.
  return tray->record();
}
std::optional<int> HeadlessApp::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}
bool HeadlessApp::accessory() const {
  std::lock_guard lock(mutex_);
  return accessory_;
}
// Only clipboard writes and open_url check this flag; trays and shortcuts are unaffected.
void HeadlessApp::fail_plugins(bool fail) {
  std::lock_guard lock(mutex_);
  fail_plugins_ = fail;
}

void HeadlessApp::press_shortcut(const Shortcut& shortcut, ShortcutState state) {
  run_on_main(*this, [&] {
    // An unregistered shortcut does nothing.
    if (auto handler = shortcuts_->handler(shortcut)) handler(shortcut, state);
  });
}

// The id goes to every tray's menu handler, in tray-id order. The trays are copied out first,
// because menu_handler locks mutex_ again.
void HeadlessApp::click_menu(const std::string& id) {
  run_on_main(*this, [&] {
    std::vector<std::shared_ptr<RecordingTray>> trays;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [tid, tray] : trays_) trays.push_back(tray);
    }
    for (const auto& tray : trays) {
      if (auto handler = tray->menu_handler()) handler(id);
    }
  });
}

void HeadlessApp::request_close(const std::string& label) {
  run_on_main(*this, [&] {
    auto w = window(label);
    // An unknown or already closed label is ignored.
    if (!w) return;
    WindowEvent event;
    event.kind = WindowEvent::Kind::CloseRequested;
    raise_window_event(*w, event);
    // If nothing prevents the close, the handler sees CloseRequested and then, from close(),
    // Destroyed.
    if (!event.close_prevented) (void)w->close();
  });
}

void HeadlessApp::reopen() {
  run_on_main(*this, [&] {
    RunEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = run_handler_;
    }
    if (handler) handler(*this, RunEvent::Reopen);
  });
}

void HeadlessApp::second_instance(std::vector<std::string> args, std::string cwd) {
  run_on_main(*this, [&] {
    std::function<void(App&, std::vector<std::string>, std::string)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = second_instance_;
    }
    if (handler) handler(*this, std::move(args), std::move(cwd));
  });
}

void HeadlessApp::wait_idle() {
  // The queue is FIFO, so an empty task finishes only after everything posted before it.
  run_on_main(*this, [] {});
}

std::future<CommandResult> HeadlessApp::deliver_page_call(std::string label, std::string message) {
  // The promise is held by a shared_ptr because the std::function posted to the loop must be
  // copyable, and a promise is move-only.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  auto future = answer->get_future();
  post_to_main([this, answer, label = std::move(label), message = std::move(message)]() mutable {
    auto call = decode_bridge_call(message);
    if (!call) {
      // A message that fails to decode answers at once with the decoder's error. Otherwise the
      // answer arrives when handle_bridge_call invokes its callback.
      answer->set_value(std::unexpected(call.error()));
      return;
    }
    handle_bridge_call(*this, label, std::move(*call), [answer](CommandResult result) {
      answer->set_value(std::move(result));
    });
  });
  return future;
}

}  // namespace velloquent::shell::headless
