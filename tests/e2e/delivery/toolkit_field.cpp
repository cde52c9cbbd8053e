// The Qt 5 and GTK 3 fields: text_field.py under the system's Python, whose toolkit bindings are
// Debian's packages (python3-pyqt5, python3-gi).
#include <signal.h>

#include "target_app.h"

namespace velloquent::testing {

namespace {

// Runs text_field.py under the system Python as a Qt or GTK target. start spawns it with the
// toolkit, an output file and a window title, waits for that file to appear, then finds the window
// by that title. prepare raises the window, sends the script SIGUSR1 and waits until the file
// exists and is empty; held returns the file's content. start must run first, since it sets out_,
// which prepare and held read.
constexpr const char* kPython = "/usr/bin/python3";

class ToolkitField : public TargetApp {
 public:
  explicit ToolkitField(std::string toolkit) : toolkit_(std::move(toolkit)) {}

  std::string name() const override { return toolkit_; }

  std::vector<std::string> missing_programs() const override {
    auto missing = programs_missing({kPython});
    // Any toolkit name other than "qt" is checked through gi; the import is tried only once
    // python3 itself is found.
    const std::string module = toolkit_ == "qt" ? "PyQt5.QtWidgets" : "gi";
    if (missing.empty() && run_status({kPython, "-c", "import " + module}) != 0) missing.push_back(module);
    return missing;
  }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    out_ = environment.dir / "field.txt";
    // Removed so the existence wait below can only be met by the file this spawn writes, not one
    // left from an earlier run.
    std::filesystem::remove(out_);
    Child::Options options;
    options.env = environment.env;
    options.env["HOME"] = environment.dir.string();
    options.env["QT_QPA_PLATFORM"] = "xcb";
    options.env["XDG_RUNTIME_DIR"] = environment.dir.string();
    options.unset_env = {"QT_IM_MODULE", "GTK_IM_MODULE", "XMODIFIERS"};
    options.stdout_file = environment.dir / "field.out";
    options.stderr_file = environment.dir / "field.err";
    const std::string title = "delivery-" + toolkit_;
    child_ = Child::spawn({kPython, (environment.scripts / "text_field.py").string(), toolkit_, out_.string(), title},
                          options);
    if (!wait_until([&] { return std::filesystem::exists(out_); }, kStartDeadline)) {
      return std::unexpected(toolkit_ + " field did not start: " + read_file(environment.dir / "field.err"));
    }
    return find_window(environment, title);
  }

  std::expected<void, std::string> prepare() override {
    if (auto front = to_front(); !front) return front;
    ::kill(child_.pid(), SIGUSR1);
    // Success needs the file present and empty after the signal; otherwise its leftover text goes
    // into the error.
    if (!wait_until([&] { return std::filesystem::exists(out_) && read_file(out_).empty(); }, kReadyDeadline)) {
      return std::unexpected(toolkit_ + " field was not emptied: '" + read_file(out_) + "'");
    }
    return {};
  }

  std::expected<std::string, std::string> held() override { return read_file(out_); }

 private:
  static int run_status(const std::vector<std::string>& argv) {
    Child::Options options;
    options.stdout_file = "/dev/null";
    options.stderr_file = "/dev/null";
    auto child = Child::spawn(argv, options);
    // An empty wait result becomes -1, a nonzero status, so the module counts as missing.
    return child.wait(std::chrono::seconds(30)).value_or(-1);
  }

  std::string toolkit_;
  std::filesystem::path out_;
};

}  // namespace

std::unique_ptr<TargetApp> make_toolkit_field(const std::string& toolkit) {
  return std::make_unique<ToolkitField>(toolkit);
}

}  // namespace velloquent::testing
