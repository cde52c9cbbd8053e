// The application framework as the core sees it: one App handle passed everywhere. It owns the main
// thread's loop (run_on_main), the async runtime and its blocking pool, managed state, event emission,
// windows by label, the tray, the plug-ins (clipboard, opener, global shortcuts) and the command table.
// shell/gtk implements it on GTK + WebKitGTK; shell/headless implements it for tests.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/commands.h"
#include "shell/managed_state.h"
#include "shell/plugins.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velloquent::shell {

class App;

// Called on the main thread for every event of every window; may prevent a close request.
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

class App {
 public:
  virtual ~App() = default;

  // Queues work for the main thread and returns at once.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Whether the calling thread is the main thread.
  virtual bool on_main_thread() const = 0;
  // Waits until done() holds or timeout has passed and answers done(). On the main thread the queued
  // main-thread work keeps running meanwhile, so that threads waiting on it can finish.
  virtual bool wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;

  // Emits an event to every window. payload_json is a JSON text ("null" for no payload).
  // Fire-and-forget: failures are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The async runtime (sessions, the result waiter, async commands) and the pool for blocking work.
  virtual boost::asio::io_context& runtime() = 0;
  virtual boost::asio::thread_pool& blocking_pool() = 0;

  ManagedState& state() { return state_; }
  const ManagedState& state() const { return state_; }

  // Windows, from any thread. Building a window whose label exists is an error.
  virtual std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowConfig& config) = 0;
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_run_event_handler(RunEventHandler handler) = 0;

  // The tray: at most one icon per id.
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> build_tray(TrayConfig config) = 0;
  virtual std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) = 0;

  // The primary monitor, or nullopt when the display reports none.
  virtual std::optional<Monitor> primary_monitor() = 0;

  // No taskbar entry: the tray is the permanent interface.
  virtual void set_accessory_policy() = 0;

  // Plug-ins.
  virtual Clipboard& clipboard() = 0;
  virtual Opener& opener() = 0;
  virtual GlobalShortcuts& global_shortcuts() = 0;

  // The commands the pages may call.
  CommandTable& commands() { return commands_; }

  // Ends the event loop; the process exits with status.
  virtual void exit(int status) = 0;

 private:
  ManagedState state_;
  CommandTable commands_;
};

// Runs fn on the main thread and returns its result: in place when already there, otherwise queued
// and waited for on a one-shot answer.
template <class F>
auto run_on_main(App& app, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (app.on_main_thread()) {
    return std::forward<F>(fn)();
  }
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto answer = task->get_future();
  app.post_to_main([task] { (*task)(); });
  return answer.get();
}

}  // namespace velloquent::shell
