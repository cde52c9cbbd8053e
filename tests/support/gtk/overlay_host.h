// Overlay takes on the real GTK framework inside this process, for the tests and the benchmarks that
// watch what each take's overlay leaves behind. The host runs the framework with the embedded pages
// and a hidden main window as the app starts them; each take builds the overlay window as a take's
// start does, feeds it a take's events, closes it as the take's end does, and reports whether the
// overlay's native window, its webview and every widget inside them were finalized.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace velloquent::testing {

struct OverlayTakeOutcome {
  bool window_finalized = false;
  bool webview_finalized = false;
  // The type of every other widget of the overlay (the ones inside the window and the webview,
  // internal ones included) that was not finalized.
  std::vector<std::string> widgets_alive;
};

struct OverlayHostOptions {
  // Each take ends as a delivered take does: the command table answers the pages, the take's text
  // joins the history (in the scratch home), and "history-updated" has the main page read the list again.
  bool delivered_takes = false;
};

class OverlayHost {
 public:
  OverlayHost(shell::App& app, bool delivered_takes) : app_(app), delivered_takes_(delivered_takes) {}

  // From a thread other than the main one: one take's overlay, from its build to its close. Waits up
  // to finalize_wait for the window and the webview to be finalized once closed. while_open, when
  // given, runs on this thread once the overlay's page has loaded and the take's events were sent.
  std::expected<OverlayTakeOutcome, std::string> run_take(std::chrono::milliseconds finalize_wait,
                                                          const std::function<void()>& while_open = {});

  // From a thread other than the main one, with delivered takes: count entries join the history (each
  // as a delivered take's text) and "history-updated" has the main page read the list again.
  std::expected<void, std::string> add_history(std::size_t count);
  // From a thread other than the main one: waits until the main page shows history entries (its list
  // is drawn in one go, so once one shows they all do).
  std::expected<void, std::string> wait_history_shown();

  // Bytes of the heap in use now (glibc's count over every arena), read on the main thread after
  // the main context has run what was pending.
  std::size_t heap_in_use();

  shell::App& app() { return app_; }

 private:
  shell::App& app_;
  bool delivered_takes_ = false;
};

// On the main thread: flag is set once the GObject is finalized (not merely disposed, as a destroyed
// widget is), until unwatch_finalize, which only an object still alive may be given.
void watch_finalize(void* object, std::atomic<bool>& flag);
void unwatch_finalize(void* object);

// Runs the framework in this process on the calling thread (on the display that DISPLAY names, with a
// scratch home folder set in the environment), builds the hidden main window, waits for its page, and runs body on a
// thread of its own; the app exits once body returns. Returns body's error, or the framework's start error.
std::expected<void, std::string> run_overlay_host(
    const std::function<std::expected<void, std::string>(OverlayHost&)>& body, const OverlayHostOptions& options = {});

}  // namespace velloquent::testing
