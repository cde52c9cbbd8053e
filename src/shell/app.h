// The application framework as the core sees it: one App handle passed everywhere. It owns the main
// thread's loop (run_on_main), the async runtime and its blocking pool, managed state and event
// emission. shell/gtk implements it on GTK + WebKitGTK; shell/headless implements it for tests.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/managed_state.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velloquent::shell {

class App {
 public:
  virtual ~App() = default;

  // Queues work for the main thread and returns at once.
  virtual void post_to_main(std::function<void()> work) = 0;
  // Whether the calling thread is the main thread.
  virtual bool on_main_thread() const = 0;

  // Emits an event to every window. payload_json is a JSON text ("null" for no payload).
  // Fire-and-forget: failures are dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // The async runtime (sessions, the result waiter, async commands) and the pool for blocking work.
  virtual boost::asio::io_context& runtime() = 0;
  virtual boost::asio::thread_pool& blocking_pool() = 0;

  ManagedState& state() { return state_; }
  const ManagedState& state() const { return state_; }

 private:
  ManagedState state_;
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
