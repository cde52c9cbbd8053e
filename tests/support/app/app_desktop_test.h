// GoogleTest fixtures of the end-to-end tests that run the real velloquent: one desktop (X session and
// sound server) for each test suite, and for each case a home of its own, the local recognition
// service and the app's log, and a take held on right Ctrl (also for suites with fixtures of their
// own). LaunchedAppTest adds the app started as a plain process and the small X client in front of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/app/app_desktop.h"

namespace velloquent::testing {

// Holds right Ctrl on desktop over samples: down, until the app of home has logged one more
// "Recording started" (up to deadline), the speech into the microphone, then up.
inline ::testing::AssertionResult hold_the_key_over(const AppDesktop& desktop, const AppHome& home,
                                                    const std::vector<std::int16_t>& samples,
                                                    std::chrono::milliseconds deadline) {
  const int started = home.count_logged("Recording started");
  if (!desktop.xdotool({"keydown", "Control_R"})) return ::testing::AssertionFailure() << "xdotool keydown failed";
  if (!wait_until([&] { return home.count_logged("Recording started") > started; }, deadline)) {
    return ::testing::AssertionFailure() << "no recording started\n" << home.log_text();
  }
  if (!desktop.pulse().feed_source(samples)) return ::testing::AssertionFailure() << "the microphone took no speech";
  if (!desktop.xdotool({"keyup", "Control_R"})) return ::testing::AssertionFailure() << "xdotool keyup failed";
  return ::testing::AssertionSuccess();
}

class AppDesktopTest : public ::testing::Test {
 protected:
  // For the app to start, and for a take to start once its key is down.
  static constexpr std::chrono::seconds kStartDeadline{40};
  // For what a take delivers, stores or logs.
  static constexpr std::chrono::seconds kTextDeadline{30};

  static void SetUpTestSuite() {
    desktop_ = new AppDesktop();
    x_ = &desktop_->x();
    pulse_ = &desktop_->pulse();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
    pulse_ = nullptr;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    app_home_.adopt();  // this process writes the settings the app reads
  }

  const std::filesystem::path& root() const { return app_home_.root(); }
  std::filesystem::path work() const { return app_home_.work(); }
  std::filesystem::path home() const { return app_home_.home(); }
  std::map<std::string, std::string> env() const { return app_home_.environment(*desktop_); }

  void start_peer(const nlohmann::json& script) { peer_ = app_home_.serve(script); }
  void change_settings(const std::function<void(settings::AppSettings&)>& edit) { app_home_.change_settings(edit); }

  std::string log_text() const { return app_home_.log_text(); }
  bool logged(const std::string& text) const { return app_home_.logged(text); }
  int count_logged(const std::string& text) const { return app_home_.count_logged(text); }

  bool xdotool(const std::vector<std::string>& args) { return desktop_->xdotool(args); }
  // A take: right Ctrl held over the speech, let go once the recorder has had it.
  ::testing::AssertionResult hold_the_key(const std::vector<std::int16_t>& samples) const {
    return hold_the_key_over(*desktop_, app_home_, samples, kStartDeadline);
  }
  std::vector<history::HistoryEntry> history() const { return app_home_.history(); }
  std::vector<std::int16_t> speech(const std::string& text) { return app_home_.speech(text); }

  static inline AppDesktop* desktop_ = nullptr;
  static inline XSession* x_ = nullptr;
  static inline PulseSession* pulse_ = nullptr;
  AppHome app_home_;
  std::unique_ptr<peer::Peer> peer_;
};

// The app as a process of its own ($VELLOQUENT_EXE) and the X client in front ($VELLOQUENT_X_CLIENT),
// whose window carries client_title.
class LaunchedAppTest : public AppDesktopTest {
 protected:
  explicit LaunchedAppTest(std::string client_title) : client_title_(std::move(client_title)) {}

  void SetUp() override {
    AppDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(std::getenv("VELLOQUENT_X_CLIENT"), nullptr);
  }

  void TearDown() override {
    // A failed case must not leave a key held for the next one.
    xdotool({"keyup", "Control_R", "Control_L", "ctrl+alt+r", "F8"});
    if (app_.running()) app_.stop();
    client_.stop();
  }

  // The app, started (again, in this home) and ready for the key.
  void start_app() {
    auto app = app_home_.start_app({std::getenv("VELLOQUENT_EXE")}, *desktop_, kStartDeadline);
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
  }

  // The X client in front, focused (with further arguments of x11_test_client).
  void start_client(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(client_.start(std::getenv("VELLOQUENT_X_CLIENT"), x_->environment(), root(), client_title_,
                              kStartDeadline, args));
  }
  std::string client_output() const { return client_.output(); }
  void client_command(const std::string& line) { client_.command(line); }
  // The client's text as it last reported it.
  std::string client_text() const { return client_.text(); }

  Child app_;

 private:
  std::string client_title_;
  TargetClient client_;
};

}  // namespace velloquent::testing
