// The applications the delivery tests dictate into, each a real program started by the test on its
// X session by its own pid: a browser page's text area (Chromium, read back through its WebDriver;
// Firefox ESR, through its Marionette protocol), a Writer document (read back through UNO),
// terminals (xterm and the VTE-based LXTerminal, each running a program that records the bytes its
// terminal reads in raw mode) and the one-field windows of a Qt 5 and a GTK 3 program. start() returns
// once the window is mapped and focused and the application is ready to take keys; prepare() brings
// it to the front with its field focused and forgets what it held; held() reads back what it has
// taken since: the field's text, or the exact bytes the terminal sent to its program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "target_window.h"

namespace velloquent::testing {

struct TargetEnvironment {
  std::string display;
  std::map<std::string, std::string> env;  // the X session's (DISPLAY, the session bus)
  std::filesystem::path dir;               // the application's own scratch folder (its HOME)
  std::filesystem::path scripts;           // where tty_recorder.py and text_field.py are
};

class TargetApp {
 public:
  // For an application to come up, and for one to come to the front or hand back what it holds.
  static constexpr std::chrono::seconds kStartDeadline{60};
  static constexpr std::chrono::seconds kReadyDeadline{20};

  virtual ~TargetApp() = default;
  virtual std::string name() const = 0;
  // Programs it needs that are not installed; empty when it can run.
  virtual std::vector<std::string> missing_programs() const = 0;

  virtual std::expected<void, std::string> start(const TargetEnvironment& environment) = 0;
  virtual std::expected<void, std::string> prepare() = 0;
  virtual std::expected<std::string, std::string> held() = 0;
  // What it said on its standard output so far ("" for one that reports nothing there).
  virtual std::string output() const { return ""; }
  // Stops everything it started, by pid.
  virtual void stop() { child_.stop(); }

  bool running() { return child_.running(); }
  pid_t pid() const { return child_.pid(); }
  // The process that reads the window's keys: the started child unless that is a launcher.
  virtual pid_t input_pid() const { return child_.pid(); }
  const std::optional<TargetWindow>& window() const { return window_; }

 protected:
  // Waits for the window of the started child whose title holds title_part, and brings it forward.
  std::expected<void, std::string> find_window(const TargetEnvironment& environment, const std::string& title_part);
  std::expected<void, std::string> to_front() const { return window_->bring_to_front(kReadyDeadline); }

  Child child_;
  std::optional<TargetWindow> window_;
};

// "qt" or "gtk": the one-field window of text_field.py.
std::unique_ptr<TargetApp> make_toolkit_field(const std::string& toolkit);
// "xterm" or "lxterminal", running tty_recorder.py.
std::unique_ptr<TargetApp> make_terminal(const std::string& terminal);
// Chromium on a local page with a focused text area.
std::unique_ptr<TargetApp> make_browser();
// Firefox ESR on a local page with a focused text area.
std::unique_ptr<TargetApp> make_firefox();
// LibreOffice Writer on a new document, on the VCL backend "gtk3" or "gen".
std::unique_ptr<TargetApp> make_writer(const std::string& backend);
// Emacs (-Q, GTK) with a buffer of its own, read back through its server, which also runs the Lisp
// of a test (the user's copy in Emacs).
class EmacsTarget : public TargetApp {
 public:
  // What Emacs prints for the value of expression.
  virtual std::expected<std::string, std::string> eval(const std::string& expression) const = 0;
};
std::unique_ptr<EmacsTarget> make_emacs();
// A GTK entry (x11_test_client) whose Ctrl+V fetches the clipboard only delay_ms later.
std::unique_ptr<TargetApp> make_late_paste_client(int delay_ms);
// A GTK entry (x11_test_client) whose Ctrl+V asks for the clipboard's text and at once, before the
// answer, takes the clipboard with copy: the user copies as the paste is read.
std::unique_ptr<TargetApp> make_copying_paste_client(const std::string& copy);

// Programs among names not found on PATH.
std::vector<std::string> programs_missing(const std::vector<std::string>& names);

}  // namespace velloquent::testing
