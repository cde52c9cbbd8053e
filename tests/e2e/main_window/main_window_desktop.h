// A private desktop for the main window's end-to-end tests and benchmark (Xvfb + openbox + D-Bus,
// PulseAudio with a pipe microphone, the local recognition service, a HOME of its own) and the real
// velloquent started by WebKitWebDriver in automation mode, with its tray and data files at hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driven_app.h"
#include "history/history.h"
#include "peer/service/test_peer.h"
#include "settings/settings.h"
#include "support/app/app_desktop.h"
#include "support/process.h"
#include "support/pulse_session.h"
#include "tray_menu.h"

namespace velloquent::testing {

class MainWindowDesktop {
 public:
  static constexpr std::chrono::seconds kStartDeadline{40};
  static constexpr std::chrono::seconds kDeadline{30};

  // Starts the desktop and the service (following peer_script) and prepares HOME; this process's
  // HOME is pointed there too, so that it reads and writes the files the app uses. Throws when a
  // part cannot start. Construct it on a thread that outlives it (the sound daemon ends with it).
  MainWindowDesktop(const std::string& exe, const nlohmann::json& peer_script);
  ~MainWindowDesktop();
  MainWindowDesktop(const MainWindowDesktop&) = delete;
  MainWindowDesktop& operator=(const MainWindowDesktop&) = delete;

  // The app, through the driver, under scheme; waits for its start line and its tray. A running app
  // is stopped first.
  std::expected<void, std::string> start_app(const Scheme& scheme);
  void stop_app();
  DrivenApp& app() { return *app_; }
  WebDriverSession& session() { return app_->session(); }
  const TrayMenu& tray() const { return *tray_; }
  // Clicks the tray item of this menu key ("history", "settings", "about"), by the id it had at start.
  bool click_tray_item(const std::string& key) const;
  std::string tray_item_id(const std::string& key) const;

  // Visible top-level windows titled Velloquent, hiding through the window manager's close and
  // giving the X focus to the main window.
  std::vector<std::string> main_windows() const;
  bool hide_main_window();
  bool focus_main_window();

  // Data files.
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return app_home_.data_dir(); }
  settings::AppSettings stored_settings() const { return settings::get_settings(); }
  void change_settings(const std::function<void(settings::AppSettings&)>& edit) const;
  std::shared_ptr<history::HistoryManager> history_store() const;
  std::vector<history::HistoryEntry> history() const;

  // The log of every start of this desktop's app, and how often a text occurs in it.
  std::string log_text() const;
  int count_logged(const std::string& text) const;
  std::string driver_log() const { return read_file(app_home_.root() / "driver.log"); }

  // Real input: xdotool against this X server; a take held with right Ctrl over the speech.
  bool xdotool(const std::vector<std::string>& args) const;
  std::vector<std::int16_t> speech(const std::string& text) const;
  std::expected<void, std::string> native_take(const std::vector<std::int16_t>& samples);
  // Pastes made so far (a take's text, a retried text). A paste presses Ctrl in the X server, so a
  // case waits for the one it caused before it types keys of its own.
  int pastes() const;
  bool wait_for_pastes(int count) const;
  const PulseSession& pulse() const { return desktop_->pulse(); }
  const peer::Peer& peer() const { return *peer_; }
  std::map<std::string, std::string> environment() const;

 private:
  AppHome app_home_;
  std::string exe_;
  std::filesystem::path home_;
  std::unique_ptr<AppDesktop> desktop_;
  std::unique_ptr<peer::Peer> peer_;
  std::unique_ptr<DrivenApp> app_;
  std::unique_ptr<TrayMenu> tray_;
  std::map<std::string, std::string> tray_ids_;
  Scheme scheme_ = kLightScheme;
};

}  // namespace velloquent::testing
