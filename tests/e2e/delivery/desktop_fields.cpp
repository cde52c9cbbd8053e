/*
 * Tk and Swing one-field applications as TargetApps on a shared FileField base. A subclass's
 * start() sets out_, removes any old file there, and calls start_field. start_field runs the
 * program with the file path and the title added, waits for the file to appear, finds the window
 * and brings it to the front. prepare() brings the window to the front, sends SIGUSR1 and waits
 * until the file exists and is empty. held() reads back whatever text the program last wrote to
 * the file.
 */
#include "desktop_fields.h"

#include <signal.h>

namespace velloquent::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// A field program that writes its text to out after every change and empties it on SIGUSR1.
class FileField : public TargetApp {
 public:
  std::expected<void, std::string> prepare() override {
    if (auto front = to_front(); !front) return front;
    ::kill(child_.pid(), SIGUSR1);
    // SIGUSR1 is handled by the program in its own time, so emptiness is polled rather than
    // assumed once the signal is sent.
    if (!wait_until([&] { return std::filesystem::exists(out_) && read_file(out_).empty(); }, kReadyDeadline)) {
      return std::unexpected(name() + " field was not emptied: '" + read_file(out_) + "'");
    }
    return {};
  }

  std::expected<std::string, std::string> held() override { return read_file(out_); }

 protected:
  // Starts argv with the output file and the title added and waits for its window, found by the
  // child's pid when the window names its process.
  std::expected<void, std::string> start_field(const TargetEnvironment& environment, std::vector<std::string> argv,
                                               const std::string& title, bool window_names_process) {
    Child::Options options;
    options.env = environment.env;
    options.env["HOME"] = environment.dir.string();
    // Clearing these keeps both toolkits off any input method module the session's environment
    // would select.
    options.unset_env = {"GTK_IM_MODULE", "QT_IM_MODULE", "XMODIFIERS"};
    options.stdout_file = environment.dir / (name() + ".out");
    options.stderr_file = environment.dir / (name() + ".err");
    // The program takes the output path and then the window title as its last two arguments.
    argv.push_back(out_.string());
    argv.push_back(title);
    child_ = Child::spawn(argv, options);
    // The file appearing is the only sign that the program is up, which is why start() removes any
    // old file beforehand.
    if (!wait_until([&] { return std::filesystem::exists(out_); }, kStartDeadline)) {
      return std::unexpected(name() + " did not start: " + read_file(environment.dir / (name() + ".err")));
    }
    // A pid of 0 makes the search go by title alone.
    auto window = TargetWindow::find(environment.display, window_names_process ? child_.pid() : 0, title,
                                     kStartDeadline);
    if (!window) return std::unexpected(name() + ": " + window.error());
    window_ = *window;
    return to_front();
  }

  std::filesystem::path out_;
};

class TkField : public FileField {
 public:
  explicit TkField(std::string title) : title_(std::move(title)) {}
  std::string name() const override { return title_; }
  std::vector<std::string> missing_programs() const override {
    auto missing = programs_missing({kPython});
    // The tkinter probe runs only when python3 itself is present, so a missing interpreter is
    // reported first.
    if (missing.empty() && !importable("tkinter")) missing.push_back("python3-tk");
    return missing;
  }
  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    out_ = environment.dir / (title_ + ".txt");
    std::filesystem::remove(out_);
    // Tk names no process on its window: it is found by its title.
    return start_field(environment, {kPython, (environment.scripts / "tk_field.py").string()}, title_, false);
  }

 private:
  static bool importable(const std::string& module) {
    Child::Options options;
    options.stdout_file = "/dev/null";
    options.stderr_file = "/dev/null";
    auto child = Child::spawn({kPython, "-c", "import " + module}, options);
    // An import that fails or takes over 30 s counts as not importable.
    return child.wait(std::chrono::seconds(30)) == std::optional<int>(0);
  }
  std::string title_;
};

class SwingField : public FileField {
 public:
  std::string name() const override { return "swing"; }
  std::vector<std::string> missing_programs() const override {
    auto missing = programs_missing({"java"});
    // The headless JRE has no AWT for windows: its libawt_xawt is what the X11 toolkit needs.
    if (missing.empty() && !has_x_toolkit()) missing.push_back("openjdk-17-jre");
    return missing;
  }
  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    out_ = environment.dir / "swing.txt";
    std::filesystem::remove(out_);
    return start_field(environment, {"java", (environment.scripts / "SwingField.java").string()}, "delivery-swing",
                       true);
  }

 private:
  static bool has_x_toolkit() {
    // canonical follows symlinks to the JRE's real bin directory, whose sibling lib holds the X11
    // AWT library.
    const auto java = std::filesystem::canonical(find_program("java"));
    return std::filesystem::exists(java.parent_path().parent_path() / "lib" / "libawt_xawt.so");
  }
};

}  // namespace

std::unique_ptr<TargetApp> make_tk_field(const std::string& title) { return std::make_unique<TkField>(title); }
std::unique_ptr<TargetApp> make_swing_field() { return std::make_unique<SwingField>(); }

}  // namespace velloquent::testing
