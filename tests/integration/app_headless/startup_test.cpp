// The setup step and the main window's handlers on the headless shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/main_window.h"
#include "app/setup_app.h"
#include "base/log.h"
#include "history/history.h"
#include "settings/settings.h"
#include "shell/headless/headless_app.h"
#include "support/process.h"
#include "tray/tray_menu.h"

namespace velloquent::app {
namespace {

using velloquent::testing::read_file;
using velloquent::testing::TempDir;

// Fixture that gives each test a fresh temporary HOME and its own log file, and hooks the main
// window's close, reopen and second-instance handlers into a headless app before any setup runs.
class Startup : public ::testing::Test {
 protected:
  // HOME must point at the temporary directory before setup, because settings and history.db are
  // read and created under HOME/.velloquent.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    base::set_log_stdout(false);
    // With stdout logging off, log() sees exactly the lines written to start.log.
    ASSERT_TRUE(base::init_log_file(logs_.path(), "start"));
    app_.set_window_event_handler(on_main_window_event);
    app_.set_run_event_handler(on_run_event);
    app_.set_second_instance_handler(on_second_instance);
  }
  void TearDown() override { base::close_log_file(); }
  // setup_app runs on the app's main thread, and its success or error text is passed back
  // unchanged.
  std::expected<void, std::string> setup() { return run_on_main(app_, [&] { return setup_app(app_); }); }
  std::string log() { return read_file(logs_.path() / "start.log"); }

  TempDir home_;
  TempDir logs_;
  shell::headless::HeadlessApp app_;
};

TEST_F(Startup, StepsRunInOrderAndLeaveTheMainWindowHidden) {
  ASSERT_TRUE(setup().has_value());
  const auto journal = app_.journal();
  // Returns the entry's index, or journal.size() when the entry is missing, which is why the first
  // and last steps are checked against the size before the order checks mean anything.
  const auto at = [&](const std::string& entry) {
    return std::find(journal.begin(), journal.end(), entry) - journal.begin();
  };
  ASSERT_LT(at("set_accessory_policy"), static_cast<long>(journal.size()));
  EXPECT_LT(at("set_accessory_policy"), at("build_window main visible=false"));
  EXPECT_LT(at("build_window main visible=false"), at("build_tray main"));
  ASSERT_LT(at("build_tray main"), static_cast<long>(journal.size()));

  const auto main = app_.window("main");
  ASSERT_NE(main, nullptr);
  const auto record = main->record();
  EXPECT_FALSE(record.visible);
  EXPECT_EQ(record.config.title, "Velloquent");
  EXPECT_EQ(record.config.url, "/");
  EXPECT_EQ(record.config.width, 420);
  EXPECT_EQ(record.config.height, 680);
  EXPECT_EQ(record.config.min_width, std::optional<double>(380));
  EXPECT_EQ(record.config.min_height, std::optional<double>(400));
  EXPECT_TRUE(record.config.resizable);
  EXPECT_FALSE(record.config.maximizable);
  EXPECT_NE(app_.state().get<tray::TrayMenuState>(), nullptr);
  EXPECT_NE(app_.state().get<history::HistoryManager>(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / ".velloquent" / "history.db"));
  EXPECT_TRUE(app_.events().empty());
  // The fresh HOME has no saved settings here, so the shortcut is empty and the line ends right
  // after "Shortcut: ".
  EXPECT_NE(log().find("[velloquent_lib][INFO] Velloquent started. Shortcut: \n"), std::string::npos) << log();
}

TEST_F(Startup, TheStartLineNamesTheRecordingShortcut) {
  auto s = settings::get_settings();
  s.shortcut = "Ctrl+Alt+F5";
  // The file is written before setup, so setup reads the shortcut from disk.
  settings::save_settings_file(s);
  ASSERT_TRUE(setup().has_value());
  EXPECT_NE(log().find("Velloquent started. Shortcut: Ctrl+Alt+F5\n"), std::string::npos) << log();
}

TEST_F(Startup, AMainWindowThatCannotBeBuiltFailsTheSetup) {
  shell::WindowConfig taken;
  taken.label = "main";
  // The label "main" is taken first, so setup's own main window fails with the duplicate-label
  // error, and no tray is built.
  ASSERT_TRUE(app_.build_window(taken).has_value());
  const auto result = setup();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "a window with label `main` already exists");
  EXPECT_EQ(app_.tray("main"), std::nullopt);
}

TEST_F(Startup, AHistoryDatabaseThatCannotBeOpenedStopsTheStartBeforeAnyWindow) {
  // A directory where history.db should be makes the database open fail; the empty journal shows
  // this happens before any shell step.
  std::filesystem::create_directories(home_.path() / ".velloquent" / "history.db" / "in-the-way");
  const auto result = setup();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to init history DB: ")) << result.error();
  EXPECT_TRUE(app_.journal().empty());
  EXPECT_EQ(app_.state().get<history::HistoryManager>(), nullptr);
}

TEST_F(Startup, ClosingHidesAndReopenOrASecondStartShowsAndFocuses) {
  ASSERT_TRUE(setup().has_value());
  ASSERT_TRUE(app_.get_window("main")->show().has_value());
  // The close handler hides the main window instead of destroying it, so the window record still
  // exists afterwards.
  app_.request_close("main");
  ASSERT_NE(app_.window("main"), nullptr);
  EXPECT_FALSE(app_.window("main")->record().visible);

  app_.reopen();
  EXPECT_TRUE(app_.window("main")->record().visible);
  EXPECT_TRUE(app_.window("main")->record().focused);

  app_.request_close("main");
  // Only the journal entries added by second_instance are compared, and its arguments and working
  // directory make no difference.
  const auto before = app_.journal().size();
  app_.second_instance({"velloquent", "--anything"}, "/tmp");
  EXPECT_TRUE(app_.window("main")->record().visible);
  EXPECT_TRUE(app_.window("main")->record().focused);
  // Show first, then focus.
  const auto journal = app_.journal();
  EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<long>(before), journal.end()),
            (std::vector<std::string>{"show main", "set_focus main"}));
}

TEST_F(Startup, OtherWindowsCloseForReal) {
  ASSERT_TRUE(setup().has_value());
  shell::WindowConfig overlay;
  overlay.label = "overlay";
  ASSERT_TRUE(app_.build_window(overlay).has_value());
  // Any label other than "main" is really closed and removed.
  app_.request_close("overlay");
  EXPECT_EQ(app_.get_window("overlay"), nullptr);
}

TEST_F(Startup, HandlersWithoutAMainWindowDoNothing) {
  // No setup ran, so there is no main window, and both handlers return without touching the shell.
  app_.reopen();
  app_.second_instance({}, "");
  EXPECT_TRUE(app_.journal().empty());
}

TEST_F(Startup, TheWebAddressShortcutOpensTheChosenAddressAndTheCommandsAnswer) {
  auto s = settings::get_settings();
  s.web_shortcut = "Ctrl+Alt+W";
  // With web_url empty, the shortcut opens the remembered web_window_url.
  s.web_url = "";
  s.web_window_url = "https://remembered.example/";
  settings::save_settings_file(s);
  ASSERT_TRUE(setup().has_value());
  auto shortcut = app_.global_shortcuts().parse("Ctrl+Alt+W");
  ASSERT_TRUE(shortcut.has_value());
  app_.press_shortcut(*shortcut, shell::ShortcutState::Pressed);
  EXPECT_EQ(app_.opened_urls(), std::vector<std::string>{"https://remembered.example/"});
  // The dispatcher is registered by the setup step.
  const auto answer = app_.deliver_page_call("main", R"({"id":1,"cmd":"get_ui_language"})").get();
  EXPECT_EQ(answer, shell::CommandResult(std::string(R"("zh-CN")")));
}

}  // namespace
}  // namespace velloquent::app
