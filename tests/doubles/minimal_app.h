// Base of the small App test doubles: everything beyond the main thread, the runtime and events
// answers "not available" (windows, tray) or does nothing (plug-ins), so a double only says how its
// main thread runs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "shell/app.h"

namespace velloquent::testing {

// Inert shell services with fixed answers: building a window or tray fails with a message, lookups
// find nothing, and the clipboard, opener and shortcuts report success without acting. A derived
// double therefore only supplies post_to_main, on_main_thread, emit, runtime and blocking_pool.
class MinimalApp : public shell::App {
 public:
  std::expected<std::shared_ptr<shell::Window>, std::string> build_window(const shell::WindowConfig&) override {
    return std::unexpected(std::string("windows are not available in this test"));
  }
  std::shared_ptr<shell::Window> get_window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return {}; }
  void set_window_event_handler(shell::WindowEventHandler) override {}
  void set_run_event_handler(shell::RunEventHandler) override {}
  std::expected<std::shared_ptr<shell::TrayIcon>, std::string> build_tray(shell::TrayConfig) override {
    return std::unexpected(std::string("no tray in this test"));
  }
  std::shared_ptr<shell::TrayIcon> tray_by_id(std::string_view) override { return nullptr; }
  void set_accessory_policy() override {}
  std::optional<shell::Monitor> primary_monitor() override { return std::nullopt; }
  // The only live clipboard state is the paste-text flag that tests set; writes succeed and do
  // nothing.
  shell::Clipboard& clipboard() override { return clipboard_; }
  // Whether the clipboard reports paste text of ours on it.
  void set_clipboard_holds_paste_text(bool holds) { clipboard_.paste_text = holds; }
  shell::Opener& opener() override { return opener_; }
  shell::GlobalShortcuts& global_shortcuts() override { return shortcuts_; }
  void exit(int) override {}
  // These doubles queue no main-thread work of their own: waiting is polling.
  bool wait_serving_main(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    // done is tested before the deadline on each pass, so a condition that becomes true exactly at
    // the deadline still returns true.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Polls about once a millisecond, since nothing else on this thread needs serving.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  struct NoClipboard final : shell::Clipboard {
    shell::Outcome write_text(const std::string&) override { return {}; }
    shell::Outcome write_text_for_paste(const std::string&, const shell::PasteTarget&) override { return {}; }
    shell::PasteReads wait_for_paste_reads(std::chrono::steady_clock::time_point, std::chrono::milliseconds,
                                           std::chrono::milliseconds) override {
      // Reports the paste reads as settled at once, without waiting.
      return shell::PasteReads::Settled;
    }
    void end_paste() override {}
    bool holds_paste_text() override { return paste_text; }
    // Atomic so a test can set the flag while another thread reads it without a data race.
    std::atomic<bool> paste_text{false};
    void store_for_exit() override {}
    void release_for_exit() override {}
  };
  struct NoOpener final : shell::Opener {
    shell::Outcome open_url(const std::string&) override { return {}; }
  };
  struct NoShortcuts final : shell::GlobalShortcuts {
    shell::Outcome register_shortcut(const shell::Shortcut&, shell::ShortcutHandler) override { return {}; }
    shell::Outcome unregister(const shell::Shortcut&) override { return {}; }
    // Registration succeeds but is never recorded, so a shortcut is never reported as registered.
    bool is_registered(const shell::Shortcut&) const override { return false; }
  };
  NoClipboard clipboard_;
  NoOpener opener_;
  NoShortcuts shortcuts_;
};

}  // namespace velloquent::testing
