// Test double base: an App that hands everything to an inner headless App, so that a test double
// only overrides what it changes (the main loop, or what happens to queued work).
#pragma once

#include <memory>

#include "shell/app.h"
#include "shell/headless/headless_app.h"

namespace velloquent::testing {

class ForwardingApp : public shell::App {
 public:
  ForwardingApp() : inner_(std::make_unique<shell::headless::HeadlessApp>()) {}

  void post_to_main(std::function<void()> work) override { inner_->post_to_main(std::move(work)); }
  bool on_main_thread() const override { return inner_->on_main_thread(); }
  void emit(std::string_view event, std::string payload_json) override { inner_->emit(event, std::move(payload_json)); }
  boost::asio::io_context& runtime() override { return inner_->runtime(); }
  boost::asio::thread_pool& blocking_pool() override { return inner_->blocking_pool(); }
  std::expected<std::shared_ptr<shell::Window>, std::string> build_window(const shell::WindowConfig& config) override {
    return inner_->build_window(config);
  }
  std::shared_ptr<shell::Window> get_window(std::string_view label) override { return inner_->get_window(label); }
  std::vector<std::shared_ptr<shell::Window>> windows() override { return inner_->windows(); }
  void set_window_event_handler(shell::WindowEventHandler handler) override {
    inner_->set_window_event_handler(std::move(handler));
  }
  void set_run_event_handler(shell::RunEventHandler handler) override { inner_->set_run_event_handler(std::move(handler)); }
  std::expected<std::shared_ptr<shell::TrayIcon>, std::string> build_tray(shell::TrayConfig config) override {
    return inner_->build_tray(std::move(config));
  }
  std::shared_ptr<shell::TrayIcon> tray_by_id(std::string_view id) override { return inner_->tray_by_id(id); }
  std::optional<shell::Monitor> primary_monitor() override { return inner_->primary_monitor(); }
  void set_accessory_policy() override { inner_->set_accessory_policy(); }
  shell::Clipboard& clipboard() override { return inner_->clipboard(); }
  shell::Opener& opener() override { return inner_->opener(); }
  shell::GlobalShortcuts& global_shortcuts() override { return inner_->global_shortcuts(); }
  void exit(int status) override { inner_->exit(status); }

 protected:
  shell::headless::HeadlessApp& inner() { return *inner_; }

 private:
  std::unique_ptr<shell::headless::HeadlessApp> inner_;
};

// Drops every job queued to the main thread unrun, as a loop that has shut down would.
class DroppingApp final : public ForwardingApp {
 public:
  void post_to_main(std::function<void()> work) override { work = nullptr; }
};

}  // namespace velloquent::testing
