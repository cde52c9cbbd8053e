/*
 * Runs the app on a private desktop for end-to-end tests and gives the tests its tray, its
 * windows, its data files and real keyboard and microphone input. The constructor prepares HOME,
 * the desktop and the recognition service. start_app launches the app through the driver, waits
 * for a new start line in the log and resolves the tray items' ids. Log counts taken before an
 * action and compared after it are how takes, pastes and starts are detected. The destructor
 * releases right Ctrl and stops the app before the service and the desktop.
 */
#include "main_window_desktop.h"

#include <cstdlib>
#include <stdexcept>

#include "support/app/desktop_tools.h"
#include "tray/tray_label.h"

namespace velloquent::testing {

namespace {

// Log lines counted before and after an action. A rise in the count shows the action took place.
constexpr const char* kRecordingStarted = "Recording started";
constexpr const char* kPasteDone = "Paste simulated";
// An anchored pattern, so only windows titled exactly Velloquent count as main windows.
constexpr const char* kMainWindowTitle = "^Velloquent$";
constexpr const char* kPushToTalkKey = "Control_R";
// The tray items the tests click, by their menu key.
constexpr const char* kTrayKeys[] = {"history", "settings", "about"};

}  // namespace

// home_ is read from app_home_, which is declared and so built first.
MainWindowDesktop::MainWindowDesktop(const std::string& exe, const nlohmann::json& peer_script)
    : exe_(exe), home_(app_home_.home()) {
  app_home_.adopt();
  desktop_ = std::make_unique<AppDesktop>();
  peer_ = app_home_.serve(peer_script);
}

MainWindowDesktop::~MainWindowDesktop() {
  // Releases right Ctrl so the X server is not left with the key held after a failed take.
  xdotool({"keyup", kPushToTalkKey});
  stop_app();
  peer_.reset();
  desktop_.reset();
}

std::map<std::string, std::string> MainWindowDesktop::environment() const {
  auto env = app_home_.environment(*desktop_);
  env["GTK_THEME"] = scheme_.gtk_theme;
  return env;
}

std::expected<void, std::string> MainWindowDesktop::start_app(const Scheme& scheme) {
  stop_app();
  scheme_ = scheme;
  // The log holds every start, so only a start line beyond this count shows the new run.
  const int starts = count_logged(kAppStartedLine);
  auto app = DrivenApp::start(exe_, environment(), app_home_.work(), app_home_.root() / "driver.log");
  if (!app) return std::unexpected(app.error() + "\n" + driver_log());
  app_ = std::move(*app);
  if (!app_home_.wait_started(kStartDeadline, starts)) {
    return std::unexpected("no start line\n" + log_text());
  }
  auto menu = TrayMenu::of_process(app_->pid(), environment());
  if (!menu) return std::unexpected(menu.error());
  tray_ = std::make_unique<TrayMenu>(std::move(*menu));
  // Labels are looked up in the stored interface language. The ids kept here stay valid after the
  // language changes later.
  const std::string ui = stored_settings().ui_language;
  tray_ids_.clear();
  for (const char* key : kTrayKeys) {
    const std::string id = tray_->id_of(tray::tray_label(key, ui));
    // One missing label fails the whole start and reports the menu layout.
    if (id.empty()) return std::unexpected(std::string("no tray item ") + key + " in " + tray_->layout());
    tray_ids_[key] = id;
  }
  return {};
}

void MainWindowDesktop::stop_app() {
  tray_.reset();
  app_.reset();
}

bool MainWindowDesktop::click_tray_item(const std::string& key) const {
  const auto it = tray_ids_.find(key);
  // An unknown key returns false without touching the tray.
  return it != tray_ids_.end() && tray_->click_id(it->second);
}

std::string MainWindowDesktop::tray_item_id(const std::string& key) const {
  const auto it = tray_ids_.find(key);
  return it == tray_ids_.end() ? "" : it->second;
}

std::vector<std::string> MainWindowDesktop::main_windows() const {
  if (!app_) return {};
  return visible_windows(app_->pid(), kMainWindowTitle, environment());
}

bool MainWindowDesktop::hide_main_window() {
  const auto windows = main_windows();
  for (const auto& id : windows) {
    // Stops at the first failed close request. With no visible window no request is sent.
    if (!request_window_close(desktop_->x().display(), id)) return false;
  }
  return wait_until([&] { return main_windows().empty(); }, kDeadline);
}

bool MainWindowDesktop::focus_main_window() {
  const auto windows = main_windows();
  // Fails when zero windows, or more than one, match.
  return windows.size() == 1 && xdotool({"windowactivate", "--sync", windows[0]});
}

void MainWindowDesktop::change_settings(const std::function<void(settings::AppSettings&)>& edit) const {
  app_home_.change_settings(edit);
}

std::shared_ptr<history::HistoryManager> MainWindowDesktop::history_store() const {
  // Opens the database anew on every call and throws when it cannot be opened.
  auto store = history::HistoryManager::open(data_dir());
  if (!store) throw std::runtime_error("history.db: " + store.error());
  return *store;
}

std::vector<history::HistoryEntry> MainWindowDesktop::history() const {
  auto entries = history_store()->get_entries();
  // A failed read gives an empty list, the same as an empty history.
  return entries ? *entries : std::vector<history::HistoryEntry>{};
}

std::string MainWindowDesktop::log_text() const { return app_home_.log_text(); }

int MainWindowDesktop::count_logged(const std::string& text) const { return app_home_.count_logged(text); }

bool MainWindowDesktop::xdotool(const std::vector<std::string>& args) const { return desktop_->xdotool(args); }

std::vector<std::int16_t> MainWindowDesktop::speech(const std::string& text) const { return app_home_.speech(text); }

std::expected<void, std::string> MainWindowDesktop::native_take(const std::vector<std::int16_t>& samples) {
  const int started = count_logged(kRecordingStarted);
  if (!xdotool({"keydown", kPushToTalkKey})) return std::unexpected(std::string("xdotool keydown failed"));
  // On timeout the key is released before returning, so later input is not taken with Ctrl held.
  if (!wait_until([&] { return count_logged(kRecordingStarted) > started; }, kStartDeadline)) {
    xdotool({"keyup", kPushToTalkKey});
    return std::unexpected("the take did not start\n" + log_text());
  }
  const bool fed = desktop_->pulse().feed_source(samples);
  // The key is released even when feeding failed. A keyup failure is reported before a feed
  // failure.
  if (!xdotool({"keyup", kPushToTalkKey})) return std::unexpected(std::string("xdotool keyup failed"));
  if (!fed) return std::unexpected("the microphone pipe could not be fed\n" + desktop_->pulse().log());
  return {};
}

}  // namespace velloquent::testing

namespace velloquent::testing {

int MainWindowDesktop::pastes() const { return count_logged(kPasteDone); }

// The count covers every start of the app, so callers pass their earlier count plus one.
bool MainWindowDesktop::wait_for_pastes(int count) const {
  return wait_until([&] { return pastes() >= count; }, kDeadline);
}

}  // namespace velloquent::testing
