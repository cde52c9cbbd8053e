#include "main_window_desktop.h"

#include <cstdlib>
#include <stdexcept>

#include "e2e_tools.h"
#include "tray/tray_label.h"

namespace velloquent::testing {

namespace {

constexpr const char* kStartedLine = "Velloquent started. Shortcut: ";
constexpr const char* kRecordingStarted = "Recording started";
constexpr const char* kPasteDone = "Paste simulated";
constexpr const char* kMainWindowTitle = "^Velloquent$";
constexpr const char* kPushToTalkKey = "Control_R";
constexpr auto kToolDeadline = std::chrono::seconds(20);
// The tray items the tests click, by their menu key.
constexpr const char* kTrayKeys[] = {"history", "settings", "about"};

}  // namespace

MainWindowDesktop::MainWindowDesktop(const std::string& exe, const nlohmann::json& peer_script)
    : exe_(exe), home_(root_.path() / "home"), work_(root_.path() / "work") {
  std::filesystem::create_directories(work_);
  std::filesystem::create_directories(data_dir());
  ::setenv("HOME", home_.c_str(), 1);
  x_ = std::make_unique<XSession>();
  pulse_ = std::make_unique<PulseSession>();
  const auto cert = peer::make_self_signed_certificate();
  peer_ = std::make_unique<peer::Peer>(peer_script, cert);
  write_file(root_.path() / "ca.pem", cert.cert_pem);
  write_file(work_ / ".env", "VELLOQUENT_HOST_DEFAULT=" + peer_->host() + "\nVELLOQUENT_CA_FILE=" +
                                 (root_.path() / "ca.pem").string() + "\nVELLOQUENT_ACCESS_TOKEN=e2e-token\n");
}

MainWindowDesktop::~MainWindowDesktop() {
  xdotool({"keyup", kPushToTalkKey});
  stop_app();
  peer_.reset();
  pulse_.reset();
  x_.reset();
}

std::map<std::string, std::string> MainWindowDesktop::environment() const {
  auto env = x_->environment();
  for (auto& [k, v] : pulse_->environment()) env[k] = v;
  env["HOME"] = home_.string();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  env["GTK_THEME"] = scheme_.gtk_theme;
  return env;
}

std::expected<void, std::string> MainWindowDesktop::start_app(const Scheme& scheme) {
  stop_app();
  scheme_ = scheme;
  const int starts = count_logged(kStartedLine);
  auto app = DrivenApp::start(exe_, environment(), work_, root_.path() / "driver.log");
  if (!app) return std::unexpected(app.error() + "\n" + driver_log());
  app_ = std::move(*app);
  if (!wait_until([&] { return count_logged(kStartedLine) > starts; }, kStartDeadline)) {
    return std::unexpected("no start line\n" + log_text());
  }
  auto menu = TrayMenu::of_process(app_->pid(), environment());
  if (!menu) return std::unexpected(menu.error());
  tray_ = std::make_unique<TrayMenu>(std::move(*menu));
  const std::string ui = stored_settings().ui_language;
  tray_ids_.clear();
  for (const char* key : kTrayKeys) {
    const std::string id = tray_->id_of(tray::tray_label(key, ui));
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
    if (!request_window_close(x_->display(), id)) return false;
  }
  return wait_until([&] { return main_windows().empty(); }, kDeadline);
}

bool MainWindowDesktop::focus_main_window() {
  const auto windows = main_windows();
  return windows.size() == 1 && xdotool({"windowactivate", "--sync", windows[0]});
}

void MainWindowDesktop::change_settings(const std::function<void(settings::AppSettings&)>& edit) const {
  auto s = settings::get_settings();
  edit(s);
  settings::save_settings_file(s);
}

std::shared_ptr<history::HistoryManager> MainWindowDesktop::history_store() const {
  auto store = history::HistoryManager::open(data_dir());
  if (!store) throw std::runtime_error("history.db: " + store.error());
  return *store;
}

std::vector<history::HistoryEntry> MainWindowDesktop::history() const {
  auto entries = history_store()->get_entries();
  return entries ? *entries : std::vector<history::HistoryEntry>{};
}

std::string MainWindowDesktop::log_text() const {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "logs", ec)) {
    all += read_file(entry.path());
  }
  return all;
}

int MainWindowDesktop::count_logged(const std::string& text) const {
  const auto all = log_text();
  int n = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

bool MainWindowDesktop::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child::Options options;
  options.env = x_->environment();
  auto tool = Child::spawn(argv, options);
  return tool.wait(kToolDeadline) == std::optional<int>(0);
}

std::vector<std::int16_t> MainWindowDesktop::speech(const std::string& text) const {
  return speech_samples_48k(text, root_.path());
}

std::expected<void, std::string> MainWindowDesktop::native_take(const std::vector<std::int16_t>& samples) {
  const int started = count_logged(kRecordingStarted);
  if (!xdotool({"keydown", kPushToTalkKey})) return std::unexpected(std::string("xdotool keydown failed"));
  if (!wait_until([&] { return count_logged(kRecordingStarted) > started; }, kStartDeadline)) {
    xdotool({"keyup", kPushToTalkKey});
    return std::unexpected("the take did not start\n" + log_text());
  }
  const bool fed = pulse_->feed_source(samples);
  if (!xdotool({"keyup", kPushToTalkKey})) return std::unexpected(std::string("xdotool keyup failed"));
  if (!fed) return std::unexpected("the microphone pipe could not be fed\n" + pulse_->log());
  return {};
}

}  // namespace velloquent::testing

namespace velloquent::testing {

int MainWindowDesktop::pastes() const { return count_logged(kPasteDone); }

bool MainWindowDesktop::wait_for_pastes(int count) const {
  return wait_until([&] { return pastes() >= count; }, kDeadline);
}

}  // namespace velloquent::testing
