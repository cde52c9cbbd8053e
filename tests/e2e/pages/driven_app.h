// The real velloquent in its automation mode, started by WebKitWebDriver for one test: the session
// starts in the main window; the overlay of a take is reached by switching to its window handle.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/webdriver.h"

namespace velloquent::testing {

class DrivenApp {
 public:
  static constexpr std::chrono::seconds kPageDeadline{20};

  // Starts the driver with env (added to this process's) in cwd, then a session that starts exe.
  static std::expected<std::unique_ptr<DrivenApp>, std::string> start(const std::string& exe,
                                                                      const std::map<std::string, std::string>& env,
                                                                      const std::filesystem::path& cwd,
                                                                      const std::filesystem::path& log);
  ~DrivenApp();

  WebDriverSession& session() { return *session_; }
  pid_t pid() const { return session_->app_pid(); }
  const std::string& main_handle() const { return main_handle_; }

  // Waits for a window handle other than the main window's and switches to it.
  std::expected<std::string, std::string> switch_to_overlay(std::chrono::milliseconds deadline);
  // Back to the main window (after the overlay has gone, for example).
  bool switch_to_main();

  // Runs script (a function body) until it returns something other than null or false, up to the
  // deadline; the last value or the last error.
  WebDriverResult wait_for(const std::string& script, std::chrono::milliseconds deadline = kPageDeadline);

 private:
  DrivenApp() = default;
  std::unique_ptr<WebDriverService> service_;
  std::unique_ptr<WebDriverSession> session_;
  std::string main_handle_;
};

}  // namespace velloquent::testing
