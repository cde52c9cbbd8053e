// The real velloquent on a desktop of its own, for the end-to-end tests and benchmarks: the desktop
// (Xvfb + openbox + D-Bus, and a private PulseAudio daemon whose microphone is a pipe), the files of
// one run of the app (HOME, the working folder with its .env, the local recognition service's CA
// file), the app launched there, and its log. Every process is stopped by its own pid.
//
// WebKitGTK under Xvfb: the app's environment sets WEBKIT_DISABLE_COMPOSITING_MODE=1, because Xvfb
// offers no GL acceleration and the accelerated compositor then leaves the page area blank.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "peer/service/test_peer.h"
#include "settings/settings.h"
#include "support/process.h"
#include "support/pulse_session.h"
#include "support/x_session.h"

namespace velloquent::testing {

// The line the app logs once it is up and its shortcut is registered.
inline constexpr const char* kAppStartedLine = "Velloquent started. Shortcut: ";

// The colour scheme the desktop prefers, through the GTK theme (GTK_THEME) the webview follows.
struct Scheme {
  std::string name;
  std::string gtk_theme;
  bool dark = false;
};
inline const Scheme kLightScheme{"light", "Adwaita", false};
inline const Scheme kDarkScheme{"dark", "Adwaita:dark", true};
inline void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.name; }

// The X session and the sound server of a test program (or of one benchmark run). Construct it on a
// thread that outlives it: the sound daemon ends with the thread that started it.
class AppDesktop {
 public:
  struct Options {
    XSession::Options x;
    bool sound = true;  // without it the app finds no sound server
  };
  // Throws when the X session or the sound server does not come up.
  explicit AppDesktop(const Options& options);
  AppDesktop() : AppDesktop(Options{}) {}
  ~AppDesktop();
  AppDesktop(const AppDesktop&) = delete;
  AppDesktop& operator=(const AppDesktop&) = delete;

  XSession& x() { return *x_; }
  const XSession& x() const { return *x_; }
  // Only with Options::sound.
  PulseSession& pulse() { return *pulse_; }
  const PulseSession& pulse() const { return *pulse_; }

  // DISPLAY, the session bus and PULSE_SERVER, for the children started on this desktop.
  std::map<std::string, std::string> environment() const;
  // xdotool with args against this X server; whether it exited with 0.
  bool xdotool(const std::vector<std::string>& args) const;

 private:
  std::unique_ptr<XSession> x_;
  std::unique_ptr<PulseSession> pulse_;
};

// The files of one run of the app, in a scratch folder removed at the end: HOME (home/, the app's data
// in home/.velloquent), the working folder the app starts in (work/, its .env) and the CA file of the
// local service. Also reads what the app leaves there: its log, history.db and settings.json.
class AppHome {
 public:
  // Creates home/.velloquent and work/.
  AppHome();
  ~AppHome();
  AppHome(const AppHome&) = delete;
  AppHome& operator=(const AppHome&) = delete;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path work() const { return root() / "work"; }
  std::filesystem::path data_dir() const { return home() / ".velloquent"; }

  // The app's environment on desktop: the desktop's, HOME here, and no accelerated compositing.
  std::map<std::string, std::string> environment(const AppDesktop& desktop) const;

  // Starts the local service following script with a fresh certificate, and points the app's .env
  // at it with its CA file and access token.
  std::unique_ptr<peer::Peer> serve(const nlohmann::json& script, const std::string& token = "e2e-token") const;

  // Starts argv in work/ with env; its standard output and error go to <name>.out and <name>.err.
  Child launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& name = "app") const;
  std::string launch_output(const std::string& name = "app") const;
  std::string launch_errors(const std::string& name = "app") const;

  // Every log file of every start of the app here, and how often a text occurs in them.
  std::string log_text() const;
  bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }
  int count_logged(const std::string& text) const;
  // Waits until the start line has been logged more than before times.
  bool wait_started(std::chrono::milliseconds deadline, int before = 0) const;
  // Launches argv (the app, or a launcher with the app after it) here on desktop, as "app", and
  // waits up to deadline until the app has logged its start line once more; otherwise stops it and
  // gives what it wrote on standard error.
  std::expected<Child, std::string> start_app(const std::vector<std::string>& argv, const AppDesktop& desktop,
                                              std::chrono::milliseconds deadline) const;

  // Reads, edits and saves settings.json. Settings are found through HOME, so this process's HOME
  // has to point at home() (see adopt()).
  void change_settings(const std::function<void(settings::AppSettings&)>& edit) const;
  // Points this process's HOME here, for the settings it writes for the app, until this home goes:
  // then HOME is what it was, so that processes started later (the next suite's desktop) do not
  // write into a removed home and make it again.
  void adopt();
  // The entries of history.db, newest first; none when it cannot be opened.
  std::vector<history::HistoryEntry> history() const;

  // Speech from espeak-ng as 48 kHz samples for the pipe microphone.
  std::vector<std::int16_t> speech(const std::string& text) const { return speech_samples_48k(text, root()); }

 private:
  TempDir root_;
  bool adopted_ = false;
  std::optional<std::string> previous_home_;
};

// The small X client in front of the app (x11_test_client of the X11 tests): a focused window with a
// title that reports its text as "TEXT <hex>" lines, and takes commands through a named pipe.
class TargetClient {
 public:
  TargetClient() = default;
  // Starts exe on env with title (and the further arguments); its files live in dir. Waits up to
  // deadline for its READY line.
  bool start(const std::string& exe, const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
             const std::string& title, std::chrono::milliseconds deadline, const std::vector<std::string>& args = {});
  void stop();

  // Everything it printed; the text as it last reported it.
  std::string output() const;
  std::string text() const;
  // One line to its command pipe.
  void command(const std::string& line) const;

 private:
  std::filesystem::path dir_;
  Child child_;
};

}  // namespace velloquent::testing
