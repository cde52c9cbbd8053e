// LibreOffice Writer on a new text document, started by the test as a user starts it (soffice, whose
// launcher runs the office as its child) with a fresh profile whose automatic corrections and word
// completion are off, on a VCL backend of choice (gtk3, or gen: the office's own X11 one), and with
// its UNO bridge listening on 127.0.0.1. writer_document.py, under the system's Python with Debian's
// bridge (python3-uno), reads the document's text back through that bridge and empties it.
#include <signal.h>

#include "target_app.h"

namespace velloquent::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kTitle = "LibreOffice Writer";

// The profile's settings, as the office keeps them in registrymodifications.xcu: no corrections while
// typing (the master switch and every correction, so none comes back if one is switched), no word
// completion, and no tip-of-the-day dialog in front of the document.
std::string registry_modifications() {
  struct Item {
    const char* path;
    const char* name;
  };
  static constexpr Item kOff[] = {
      {"/org.openoffice.Office.Writer/AutoFunction/Format/ByInput", "Enable"},
      {"/org.openoffice.Office.Writer/AutoFunction/Completion", "Enable"},
      {"/org.openoffice.Office.Common/AutoCorrect", "UseReplacementTable"},
      {"/org.openoffice.Office.Common/AutoCorrect", "TwoCapitalsAtStart"},
      {"/org.openoffice.Office.Common/AutoCorrect", "CapitalAtStartSentence"},
      {"/org.openoffice.Office.Common/AutoCorrect", "SetInetAttribute"},
      {"/org.openoffice.Office.Common/AutoCorrect", "ChangeOrdinalNumber"},
      {"/org.openoffice.Office.Common/AutoCorrect", "ChangeDash"},
      {"/org.openoffice.Office.Common/AutoCorrect", "AddNonBreakingSpace"},
      {"/org.openoffice.Office.Common/AutoCorrect", "TransliterateRTL"},
      {"/org.openoffice.Office.Common/AutoCorrect", "ChangeAngleQuotes"},
      {"/org.openoffice.Office.Common/AutoCorrect", "CorrectAccidentalCapsLock"},
      {"/org.openoffice.Office.Common/AutoCorrect", "ReplaceSingleQuote"},
      {"/org.openoffice.Office.Common/AutoCorrect", "ReplaceDoubleQuote"},
      {"/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay"},
      {"/org.openoffice.Office.Common/Misc", "FirstRun"},
  };
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  for (const auto& item : kOff) {
    out += std::string("<item oor:path=\"") + item.path + "\"><prop oor:name=\"" + item.name +
           "\" oor:op=\"fuse\"><value>false</value></prop></item>\n";
  }
  return out + "</oor:items>\n";
}

class Writer : public TargetApp {
 public:
  explicit Writer(std::string backend) : backend_(std::move(backend)) {}

  std::string name() const override { return backend_ == "gen" ? "writer-x11" : "writer"; }

  std::vector<std::string> missing_programs() const override {
    auto missing = programs_missing({"soffice", kPython});
    if (missing.empty() && !std::filesystem::exists("/usr/lib/libreoffice/program/libvclplug_" + backend_ + "lo.so")) {
      missing.push_back("the " + backend_ + " backend of LibreOffice");
    }
    if (missing.empty() && run_status({kPython, "-c", "import uno"}) != 0) missing.push_back("uno (python3-uno)");
    return missing;
  }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    const auto profile = environment.dir / "profile";
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile / "user");
    write_file(profile / "user" / "registrymodifications.xcu", registry_modifications());
    out_ = environment.dir / "document.txt";
    std::filesystem::remove(out_);
    const int port = free_tcp_port();

    Child::Options options;
    options.env = environment.env;
    options.env["HOME"] = environment.dir.string();
    options.env["XDG_RUNTIME_DIR"] = environment.dir.string();
    options.env["SAL_USE_VCLPLUGIN"] = backend_;
    options.unset_env = {"GTK_IM_MODULE", "XMODIFIERS", "WAYLAND_DISPLAY"};
    options.stdout_file = environment.dir / "soffice.out";
    options.stderr_file = environment.dir / "soffice.err";
    child_ = Child::spawn({"soffice", "-env:UserInstallation=file://" + profile.string(), "--writer", "--norestore",
                           "--nologo", "--nolockcheck",
                           "--accept=socket,host=127.0.0.1,port=" + std::to_string(port) + ";urp;"},
                          options);

    Child::Options reader_options;
    reader_options.stdout_file = environment.dir / "reader.out";
    reader_options.stderr_file = environment.dir / "reader.err";
    reader_ = Child::spawn({kPython, (environment.scripts / "writer_document.py").string(), std::to_string(port),
                            out_.string(), std::to_string(kStartDeadline.count())},
                           reader_options);
    if (!wait_until([&] { return std::filesystem::exists(out_) || !reader_.running(); }, kStartDeadline) ||
        !reader_.running()) {
      return std::unexpected(name() + " did not answer through UNO: " + read_file(environment.dir / "reader.err") +
                             read_file(environment.dir / "soffice.err"));
    }
    // The launcher runs the office as its child, whose window it is.
    pid_t office = 0;
    wait_until(
        [&] {
          for (const auto& [pid, parent] : process_parents()) {
            if (parent == child_.pid()) office = pid;
          }
          return office != 0;
        },
        kStartDeadline);
    if (office == 0) return std::unexpected(name() + ": the launcher runs no office");
    auto window = TargetWindow::find(environment.display, office, kTitle, kStartDeadline);
    if (!window) return std::unexpected(name() + ": " + window.error());
    window_ = *window;
    office_ = office;
    return prepare();
  }

  pid_t input_pid() const override { return office_; }

  std::expected<void, std::string> prepare() override {
    if (auto front = to_front(); !front) return front;
    ::kill(reader_.pid(), SIGUSR1);
    if (!wait_until([&] { return std::filesystem::exists(out_) && read_file(out_).empty(); }, kReadyDeadline)) {
      return std::unexpected(name() + " document was not emptied: '" + read_file(out_) + "'");
    }
    return {};
  }

  std::expected<std::string, std::string> held() override {
    if (!reader_.running()) return std::unexpected("the document's reader ended");
    return read_file(out_);
  }

  void stop() override {
    reader_.stop();
    child_.stop();
  }

  ~Writer() override { stop(); }

 private:
  static int run_status(const std::vector<std::string>& argv) {
    Child::Options options;
    options.stdout_file = "/dev/null";
    options.stderr_file = "/dev/null";
    auto child = Child::spawn(argv, options);
    return child.wait(std::chrono::seconds(30)).value_or(-1);
  }

  std::string backend_;
  Child reader_;
  pid_t office_ = 0;  // the launcher's child, whose window it is
  std::filesystem::path out_;
};

}  // namespace

std::unique_ptr<TargetApp> make_writer(const std::string& backend) { return std::make_unique<Writer>(backend); }

}  // namespace velloquent::testing
