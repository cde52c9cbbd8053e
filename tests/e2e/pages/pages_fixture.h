// The fixture of the pages' end-to-end tests: a private X session and sound server for the test
// program, the local recognition service, and the real velloquent started by WebKitWebDriver in its
// automation mode, with real X key events (xdotool) for the takes and screenshots kept in the build
// tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "driven_app.h"
#include "screenshot_layout.h"
#include "settings/settings.h"
#include "support/app/app_desktop_test.h"
#include "support/app/service_script.h"
#include "support/process.h"

namespace velloquent::testing {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kTakeDeadline = 30s;

const json kQuietService = {{"rules",
                             {on_request("StartTranscription", {{{"send", kStarted}}}),
                              on_request("StopTranscription", {{{"send", kCompleted}}})}}};

// The overlay page marks its first animation frame.
constexpr const char* kFirstFrame = "return document.documentElement.dataset.firstFrame !== undefined;";

class PagesE2E : public AppDesktopTest {
 protected:
  void SetUp() override {
    AppDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    change_settings([](auto& s) { s.ui_language = "en"; });
  }

  void TearDown() override {
    xdotool({"keyup", "Control_R"});
    xdotool({"mouseup", "1"});
    app_.reset();
  }

  void start_app(const Scheme& scheme) {
    auto env = this->env();
    env["GTK_THEME"] = scheme.gtk_theme;
    app_env_ = env;
    auto app = DrivenApp::start(std::getenv("VELLOQUENT_EXE"), env, work(), root() / "driver.log");
    ASSERT_TRUE(app.has_value()) << app.error() << read_file(root() / "driver.log");
    app_ = std::move(*app);
    ASSERT_TRUE(app_home_.wait_started(kStartDeadline)) << log_text();
  }

  // Holds right Ctrl until the take has started and its overlay page has drawn its first frame; the
  // session is then in the overlay.
  void hold_key_and_enter_overlay() {
    const int started = count_logged("Recording started");
    ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
    ASSERT_TRUE(wait_until([&] { return count_logged("Recording started") > started; }, kStartDeadline)) << log_text();
    auto overlay = app_->switch_to_overlay(kTakeDeadline);
    ASSERT_TRUE(overlay.has_value()) << overlay.error();
    auto frame = app_->wait_for(kFirstFrame);
    ASSERT_TRUE(frame.has_value()) << frame.error();
  }

  // Releases the key; the session goes back to the main window once the overlay has closed.
  void release_and_wait_for_the_end() {
    ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
    ASSERT_TRUE(wait_until(
        [&] {
          auto handles = app_->session().window_handles();
          return handles && handles->size() == 1;
        },
        kTakeDeadline))
        << log_text();
    ASSERT_TRUE(app_->switch_to_main());
  }

  // A screenshot of the current window, kept in the build tree under name, and its layout.
  Layout screenshot(const std::string& name, int min_gap = 1, int corner = 0) {
    auto png = app_->session().screenshot();
    EXPECT_TRUE(png.has_value()) << (png ? "" : png.error());
    if (!png) return {};
    const char* dir = std::getenv("VELLOQUENT_SCREENSHOT_DIR");
    if (dir) {
      std::filesystem::create_directories(dir);
      write_file(std::filesystem::path(dir) / (name + ".png"), *png);
    }
    auto layout = layout_of(*png, min_gap, corner);
    EXPECT_TRUE(layout.has_value()) << (layout ? "" : layout.error());
    return layout ? *layout : Layout{};
  }

  static void expect_scheme(const Layout& layout, const Scheme& scheme) {
    if (scheme.dark) {
      EXPECT_LT(layout.background_luminance, 128) << describe(layout);
    } else {
      EXPECT_GT(layout.background_luminance, 128) << describe(layout);
    }
  }

  // A second start: the running application shows its main window.
  void show_main_window() {
    Child::Options options;
    options.env = app_env_;
    options.cwd = work();
    auto second = Child::spawn({std::getenv("VELLOQUENT_EXE")}, options);
    ASSERT_EQ(second.wait(kStartDeadline), std::optional<int>(0));
  }

  std::unique_ptr<DrivenApp> app_;
  std::map<std::string, std::string> app_env_;
};

}  // namespace velloquent::testing
