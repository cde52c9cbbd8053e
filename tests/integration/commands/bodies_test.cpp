// The command bodies' effects and answers: history and clearing all data, saving the settings with its
// side effects, pausing and resuming the shortcuts, the interface language, permissions, launch at
// login and the overlay position.
#include "app/main_window.h"
#include "command_fixture.h"
#include "commands/bodies.h"
#include "hotkey/hotkey.h"
#include "paste/enigo_state.h"
#include "shell/launch_at_login.h"
#include "support/history_lock.h"
#include "tray/tray_label.h"
#include "tray/tray_menu.h"

namespace velloquent::commands::test {
namespace {

using shell::CommandResult;
using velloquent::testing::HistoryWriteLock;
using velloquent::testing::read_file;
using velloquent::testing::write_file;
namespace fs = std::filesystem;

const CommandResult kNull = std::string("null");
// An answer as readable text, for the failure messages of the tables below.
std::string shown(const CommandResult& r) { return r ? "answer " + *r : "error " + r.error(); }

std::string save_args(const settings::AppSettings& s) {
  return json{{"settings", json::parse(settings::to_compact_json(s))}}.dump();
}

TEST_F(CommandTest, ClearAllDataKeepsTheSettingsTheDatabaseAndTheLogsFolder) {
  save(settings::default_settings());
  ASSERT_TRUE(history_->add_entry("x", "official-asr", std::nullopt, (data_dir() / "audio" / "a.wav").string()));
  write_file(data_dir() / "audio" / "a.wav", "RIFF");
  fs::create_directories(data_dir() / "logs");
  write_file(data_dir() / "logs" / "velloquent-2026-01-01.log", "kept");
  write_file(data_dir() / "velloquent-old.log", "gone");
  write_file(data_dir() / "..log", "gone");
  write_file(data_dir() / ".log", "kept: no extension");
  write_file(data_dir() / "notes.log.txt", "kept");
  fs::create_directories(data_dir() / "folder.log");

  EXPECT_EQ(invoke("clear_all_data"), kNull);
  EXPECT_TRUE(history_->get_entries()->empty());
  EXPECT_FALSE(fs::exists(data_dir() / "audio"));
  EXPECT_FALSE(fs::exists(data_dir() / "velloquent-old.log"));
  EXPECT_FALSE(fs::exists(data_dir() / "..log"));
  for (const char* kept : {"settings.json", "history.db", "logs/velloquent-2026-01-01.log", ".log", "notes.log.txt",
                           "folder.log"}) {
    EXPECT_TRUE(fs::exists(data_dir() / kept)) << kept;
  }
  EXPECT_EQ(count("history-updated"), 1);
}

TEST_F(CommandTest, ClearingAndDeletingHistoryEmitNothing) {
  ASSERT_TRUE(history_->add_entry("x", "official-asr", std::nullopt, std::nullopt));
  EXPECT_EQ(invoke("clear_history"), kNull);
  EXPECT_TRUE(history_->get_entries()->empty());
  EXPECT_EQ(invoke("get_history"), CommandResult(std::string("[]")));
  EXPECT_TRUE(app_.events().empty());
}

bool registered(shell::App& app, const std::string& text) {
  auto parsed = app.global_shortcuts().parse(text);
  return parsed && app.global_shortcuts().is_registered(*parsed);
}

TEST_F(CommandTest, SavingCallsOnlyTheSideEffectsOfTheKeysThatChanged) {
  auto s = settings::default_settings();
  s.web_shortcut = "Ctrl+Alt+W";
  save(s);
  const auto mode = hotkey::PTT_KEY_MODE.load();

  // Nothing that matters changed: no registration, and the native key keeps its mode.
  s.language = "zh-hk";
  auto before = app_.journal().size();
  EXPECT_EQ(invoke("save_settings", save_args(s)), kNull);
  EXPECT_EQ(journal_since(before), std::vector<std::string>{});
  EXPECT_EQ(settings::get_settings(), s);
  EXPECT_EQ(hotkey::PTT_KEY_MODE.load(), mode);

  // A recording shortcut pauses the native key and is registered; removing it resumes the key.
  s.shortcut = "Ctrl+Alt+K";
  EXPECT_EQ(invoke("save_settings", save_args(s)), kNull);
  EXPECT_TRUE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_TRUE(registered(app_, "Ctrl+Alt+K"));
  s.shortcut = "";
  EXPECT_EQ(invoke("save_settings", save_args(s)), kNull);
  EXPECT_FALSE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_FALSE(registered(app_, "Ctrl+Alt+K"));

  // The push-to-talk key and the web-address shortcut follow their own changes.
  s.ptt_key = "Fn";
  s.web_shortcut = "Ctrl+Alt+E";
  EXPECT_EQ(invoke("save_settings", save_args(s)), kNull);
  EXPECT_EQ(hotkey::PTT_KEY_MODE.load(), 2);
  EXPECT_TRUE(registered(app_, "Ctrl+Alt+E"));
  EXPECT_FALSE(registered(app_, "Ctrl+Alt+W"));
  hotkey::set_ptt_key("RightCtrl");

  // launch_at_login is only stored.
  s.launch_at_login = true;
  EXPECT_EQ(invoke("save_settings", save_args(s)), kNull);
  EXPECT_FALSE(fs::exists(home_.dir.path() / ".config" / "autostart" / "velloquent.desktop"));
}

TEST_F(CommandTest, PauseThenResumeLeavesTheNativeKeyActiveWithoutARecordingShortcut) {
  auto s = settings::default_settings();
  s.web_shortcut = "Ctrl+Alt+W";
  save(s);
  EXPECT_EQ(invoke("resume_shortcut"), kNull);
  ASSERT_TRUE(registered(app_, "Ctrl+Alt+W"));

  EXPECT_EQ(invoke("pause_shortcut"), kNull);
  EXPECT_TRUE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_FALSE(registered(app_, "Ctrl+Alt+W"));
  EXPECT_EQ(invoke("resume_shortcut"), kNull);
  EXPECT_FALSE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_TRUE(registered(app_, "Ctrl+Alt+W"));
  EXPECT_EQ(log_.count("info Shortcuts paused for capture"), 1);
  EXPECT_EQ(log_.count("info Shortcuts resumed (native hotkey active)"), 2);

  // With a recording shortcut the native key stays paused after the capture.
  s.shortcut = "Ctrl+Alt+K";
  save(s);
  EXPECT_EQ(invoke("pause_shortcut"), kNull);
  EXPECT_EQ(invoke("resume_shortcut"), kNull);
  EXPECT_TRUE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_TRUE(registered(app_, "Ctrl+Alt+K"));
  EXPECT_EQ(log_.count("info Shortcuts resumed (native hotkey paused)"), 1);
}

// A main page that reloads during a capture never sends that capture's resume; the new page's load
// resumes what the capture paused, and only that.
TEST_F(CommandTest, ANewMainPageResumesTheShortcutsOnlyWhileACaptureHoldsThemPaused) {
  auto s = settings::default_settings();
  s.web_shortcut = "Ctrl+Alt+W";
  save(s);
  const auto resumed = [&] { return log_.count("info Shortcuts resumed (native hotkey active)"); };
  EXPECT_EQ(invoke("resume_shortcut"), kNull);
  ASSERT_EQ(resumed(), 1);

  // No capture: nothing.
  resume_shortcut_for_new_page(app_);
  EXPECT_EQ(resumed(), 1);

  // A capture's pause: resumed once.
  EXPECT_EQ(invoke("pause_shortcut"), kNull);
  ASSERT_TRUE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  ASSERT_FALSE(registered(app_, "Ctrl+Alt+W"));
  resume_shortcut_for_new_page(app_);
  EXPECT_FALSE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_TRUE(registered(app_, "Ctrl+Alt+W"));
  EXPECT_EQ(resumed(), 2);
  resume_shortcut_for_new_page(app_);
  EXPECT_EQ(resumed(), 2);

  // A capture the page itself ended: nothing more.
  EXPECT_EQ(invoke("pause_shortcut"), kNull);
  EXPECT_EQ(invoke("resume_shortcut"), kNull);
  resume_shortcut_for_new_page(app_);
  EXPECT_EQ(resumed(), 3);
}

// The main page reloads while its capture's pause still waits on the lane behind a slow command (a
// deletion held by another process's lock on history.db), so the page never sees it answered and
// sends no resume. The new page's load resumes once that pause has run: the shortcuts and the
// native key come back.
TEST_F(CommandTest, ANewMainPageResumesAfterThePauseTheOldPageLeftQueued) {
  app_.set_window_event_handler(app::on_main_window_event);
  auto s = settings::default_settings();
  s.web_shortcut = "Ctrl+Alt+W";
  save(s);
  EXPECT_EQ(invoke("resume_shortcut"), kNull);
  const auto paused = [&] { return log_.count("info Shortcuts paused for capture"); };
  const auto resumed = [&] { return log_.count("info Shortcuts resumed (native hotkey active)"); };
  ASSERT_EQ(resumed(), 1);

  HistoryWriteLock lock(data_dir() / "history.db");
  auto slow = invoke_later("delete_history_entry", R"({"id":1})");
  auto pause = invoke_later("pause_shortcut");
  shell::run_on_main(app_, [&] {
    shell::WindowEvent loaded;
    loaded.kind = shell::WindowEvent::Kind::PageLoaded;
    app_.raise_window_event(*app_.window("main"), loaded);
  });
  ASSERT_EQ(paused(), 0) << "the pause ran before the new page loaded: the lane was not held";
  lock.release();
  ASSERT_EQ(slow.wait_for(kAnswerDeadline), std::future_status::ready);
  EXPECT_EQ(slow.get(), kNull);
  ASSERT_EQ(pause.wait_for(kAnswerDeadline), std::future_status::ready);
  // Answered behind everything queued before it, the load's resume among it.
  EXPECT_EQ(invoke("get_ui_language"), CommandResult(json(settings::get_settings().ui_language).dump()));
  EXPECT_EQ(paused(), 1);
  EXPECT_EQ(resumed(), 2);
  EXPECT_FALSE(hotkey::NATIVE_HOTKEY_PAUSED.load());
  EXPECT_TRUE(registered(app_, "Ctrl+Alt+W"));
}

TEST_F(CommandTest, TheInterfaceLanguageIsStoredRelabelsTheTrayAndIsAnnounced) {
  for (const std::string language : {"en", "xx-unknown"}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(invoke("set_ui_language", json{{"language", language}}.dump()), kNull);
    EXPECT_EQ(invoke("get_ui_language"), CommandResult(json(language).dump()));
    EXPECT_EQ(settings::get_settings().ui_language, language);
    const auto tray = app_.state().get<tray::TrayMenuState>();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->history->text(), tray::tray_label("history", language));
    EXPECT_EQ(tray->asr_lang_menu->text(), tray::tray_label("asr_lang_menu", language));
    for (const auto& [code, item] : tray->ui_lang_items) EXPECT_EQ(item->checked(), code == language) << code;
    for (const auto& [code, item] : tray->asr_lang_items) EXPECT_EQ(item->text(), tray::tray_label("lang:" + code, language));
    const auto events = app_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "ui-language-changed");
    EXPECT_EQ(events.back().payload_json, json(language).dump());
  }
}

TEST_F(CommandTest, KeyboardSimulationNeedsAccessibility) {
  fake_.accessibility->trusted = false;
  EXPECT_EQ(invoke("initialize_enigo"), CommandResult(std::unexpected(std::string("Accessibility not granted"))));
  EXPECT_EQ(invoke("check_accessibility"), CommandResult(std::string("false")));
  EXPECT_EQ(app_.state().get<paste::EnigoState>(), nullptr);
  fake_.accessibility->trusted = true;
  EXPECT_EQ(invoke("initialize_enigo"), kNull);
  const auto made = app_.state().get<paste::EnigoState>();
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(invoke("initialize_enigo"), kNull);
  EXPECT_EQ(app_.state().get<paste::EnigoState>(), made);
}

// The check never asks the user; the request asks only while the user has not decided yet, and a
// decided permission (even a denied one) is answered from the status without showing anything.
TEST_F(CommandTest, TheMicrophoneIsAskedForOnlyWhileUndecided) {
  using platform::MicrophoneStatus;
  struct Case {
    const char* name;
    MicrophoneStatus status;
    bool grants;
    const char* checked;
    const char* requested;
    int requests;
  };
  const Case cases[] = {
      {"authorized", MicrophoneStatus::Authorized, false, "true", "true", 0},
      {"denied", MicrophoneStatus::Denied, true, "false", "false", 0},
      {"restricted", MicrophoneStatus::Restricted, true, "false", "false", 0},
      {"undecided, then granted", MicrophoneStatus::NotDetermined, true, "false", "true", 1},
      {"undecided, then refused", MicrophoneStatus::NotDetermined, false, "false", "false", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto microphone = std::make_shared<platform::fake::FakeMicrophone>();
    microphone->status = c.status;
    microphone->grants = c.grants;
    app_.state().get<platform::Platform>()->microphone = microphone;
    EXPECT_EQ(shown(invoke("check_microphone")), std::string("answer ") + c.checked);
    EXPECT_EQ(microphone->requests(), 0);
    EXPECT_EQ(shown(invoke("request_microphone")), std::string("answer ") + c.requested);
    EXPECT_EQ(microphone->requests(), c.requests);
    // Once answered, the permission is decided: asking again shows nothing.
    EXPECT_EQ(shown(invoke("request_microphone")), std::string("answer ") + c.requested);
    EXPECT_EQ(shown(invoke("check_microphone")), std::string("answer ") + c.requested);
    EXPECT_EQ(microphone->requests(), c.requests);
  }
}

TEST_F(CommandTest, LaunchAtLoginReflectsTheAutostartEntryNotTheStoredSetting) {
  const auto entry = home_.dir.path() / ".config" / "autostart" / "velloquent.desktop";
  EXPECT_EQ(invoke("get_launch_at_login"), CommandResult(std::string("false")));
  EXPECT_EQ(invoke("request_autostart"), CommandResult(std::string("true")));
  EXPECT_TRUE(settings::get_settings().launch_at_login);
  EXPECT_NE(read_file(entry).find("Exec=\"/opt/velloquent/velloquent\"\n"), std::string::npos);
  EXPECT_EQ(invoke("get_launch_at_login"), CommandResult(std::string("true")));

  // The user removed the entry outside the application.
  fs::remove(entry);
  EXPECT_EQ(invoke("get_launch_at_login"), CommandResult(std::string("false")));
  EXPECT_TRUE(settings::get_settings().launch_at_login);

  EXPECT_EQ(invoke("set_launch_at_login", R"({"enabled":true})"), kNull);
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(invoke("set_launch_at_login", R"({"enabled":false})"), kNull);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(settings::get_settings().launch_at_login);

  // A manager that fails leaves the setting as it was.
  fs::remove_all(home_.dir.path() / ".config");
  write_file(home_.dir.path() / ".config", "a file where the folder should be");
  const auto failed = invoke("set_launch_at_login", R"({"enabled":true})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to create ")) << failed.error();
  EXPECT_FALSE(settings::get_settings().launch_at_login);
}

TEST_F(CommandTest, TheOverlayPositionIsStoredAsClampedFractionsOfTheScreen) {
  struct Case {
    const char* args;
    double rx;
    double ry;
  };
  const Case cases[] = {
      {R"({"x":0,"y":0})", 0.0, 0.0},
      {R"({"x":960,"y":270})", 0.5, 0.25},
      {R"({"x":480.5,"y":-3.25})", 480.5 / 1920, 0.0},
      {R"({"x":-50,"y":2000})", 0.0, 1.0},
      {R"({"x":5000,"y":540})", 1.0, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(invoke("save_overlay_position", c.args), kNull);
    const auto s = settings::get_settings();
    EXPECT_EQ(s.overlay_rx, std::optional<double>(c.rx));
    EXPECT_EQ(s.overlay_ry, std::optional<double>(c.ry));
  }
}

TEST_F(CommandTest, TheTrayIconIsSetAgain) {
  const auto before = app_.tray("main")->icon_sets;
  EXPECT_EQ(invoke("update_tray_icon_cmd"), kNull);
  EXPECT_EQ(app_.tray("main")->icon_sets, before + 1);
  EXPECT_EQ(app_.tray("main")->is_template, std::optional<bool>(false));
}

}  // namespace
}  // namespace velloquent::commands::test
