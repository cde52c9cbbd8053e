// The terminals: xterm and LXTerminal (VTE), each running tty_recorder.py, which keeps every byte its
// terminal sends it. The terminals run in a UTF-8 locale, so a character arrives as its UTF-8 bytes.
#include "target_app.h"

namespace velloquent::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartAttempts = 3;

class Terminal : public TargetApp {
 public:
  explicit Terminal(std::string terminal) : terminal_(std::move(terminal)) {}

  std::string name() const override { return terminal_; }
  std::vector<std::string> missing_programs() const override { return programs_missing({terminal_, kPython}); }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    out_ = environment.dir / "tty.bytes";
    std::filesystem::remove(out_);
    const std::string title = "delivery-" + terminal_;
    const auto recorder = (environment.scripts / "tty_recorder.py").string();
    std::vector<std::string> argv;
    if (terminal_ == "xterm") {
      argv = {"xterm", "-u8", "-T", title, "-e", kPython, recorder, out_.string()};
    } else {
      // Its own process (not a window of a running instance), with the title kept.
      argv = {terminal_, "--no-remote", "-t", title, "-e", kPython, recorder, out_.string()};
    }
    Child::Options options;
    options.env = environment.env;
    options.env["HOME"] = environment.dir.string();
    options.env["LANG"] = "C.UTF-8";
    options.env["LC_ALL"] = "C.UTF-8";
    options.env["XDG_RUNTIME_DIR"] = environment.dir.string();
    options.unset_env = {"GTK_IM_MODULE", "XMODIFIERS"};
    options.stdout_file = environment.dir / "terminal.out";
    options.stderr_file = environment.dir / "terminal.err";
    // xterm on a busy machine now and then exits at once, unable to load its font (seen about once in
    // a hundred starts beside an input method's XIM server): that start is made again, a few times.
    std::string errors;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      child_ = Child::spawn(argv, options);
      const bool recording =
          wait_until([&] { return std::filesystem::exists(out_) || !child_.running(); }, kStartDeadline) &&
          std::filesystem::exists(out_);
      if (recording) return find_window(environment, title);
      errors = read_file(environment.dir / "terminal.err");
      if (child_.running() || errors.find("cannot load font") == std::string::npos) break;
    }
    return std::unexpected(terminal_ + " did not start its recorder: " + errors);
  }

  std::expected<void, std::string> prepare() override {
    if (auto front = to_front(); !front) return front;
    from_ = read_file(out_).size();
    return {};
  }

  std::expected<std::string, std::string> held() override {
    const auto bytes = read_file(out_);
    return from_ < bytes.size() ? bytes.substr(from_) : std::string();
  }

 private:
  std::string terminal_;
  std::filesystem::path out_;
  std::size_t from_ = 0;
};

}  // namespace

std::unique_ptr<TargetApp> make_terminal(const std::string& terminal) { return std::make_unique<Terminal>(terminal); }

}  // namespace velloquent::testing
