// A GTK entry that is slow to paste: the tests' x11_test_client told PASTE-LATE, so after Ctrl+V it
// fetches the clipboard only a while later, as a busy application does.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "support/host_output.h"
#include "target_app.h"

namespace velloquent::testing {

namespace {

class LatePasteClient : public TargetApp {
 public:
  explicit LatePasteClient(int delay_ms) : delay_ms_(delay_ms) {}

  std::string name() const override { return "gtk-late"; }
  std::vector<std::string> missing_programs() const override {
    if (std::getenv("VELLOQUENT_X_CLIENT") == nullptr) return {"$VELLOQUENT_X_CLIENT"};
    return {};
  }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    dir_ = environment.dir;
    std::filesystem::remove(dir_ / "client.commands");
    ::mkfifo((dir_ / "client.commands").c_str(), 0600);
    Child::Options options;
    options.env = environment.env;
    options.stdout_file = dir_ / "client.out";
    options.stderr_file = dir_ / "client.err";
    const std::string title = "delivery-gtk-late";
    child_ = Child::spawn({std::getenv("VELLOQUENT_X_CLIENT"), "--title=" + title,
                           "--commands=" + (dir_ / "client.commands").string()},
                          options);
    if (!wait_until([&] { return output().find("READY ") != std::string::npos; }, kStartDeadline)) {
      return std::unexpected("x11_test_client did not start: " + read_file(dir_ / "client.err"));
    }
    const std::string late = "PASTE LATE " + std::to_string(delay_ms_);
    command("PASTE-LATE " + std::to_string(delay_ms_));
    if (!wait_until([&] { return output().find(late) != std::string::npos; }, kReadyDeadline)) {
      return std::unexpected("x11_test_client did not take PASTE-LATE: " + output());
    }
    return find_window(environment, title);
  }

  std::expected<void, std::string> prepare() override {
    if (auto front = to_front(); !front) return front;
    const auto before = output().size();
    command("CLEAR");
    if (!wait_until([&] { return output().find("TEXT ", before) != std::string::npos && text().empty(); },
                    kReadyDeadline)) {
      return std::unexpected("x11_test_client was not emptied: " + output());
    }
    return {};
  }

  std::expected<std::string, std::string> held() override { return text(); }

 private:
  std::string output() const { return read_file(dir_ / "client.out"); }
  void command(const std::string& line) const { write_file(dir_ / "client.commands", line + "\n"); }
  std::string text() const {
    std::istringstream in(output());
    std::string text;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("TEXT ", 0) == 0) text = unhex(line.substr(5));
    }
    return text;
  }

  int delay_ms_;
  std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<TargetApp> make_late_paste_client(int delay_ms) { return std::make_unique<LatePasteClient>(delay_ms); }

}  // namespace velloquent::testing
