// GTK entries whose Ctrl+V is not the toolkit's own: the tests' x11_test_client told PASTE-LATE, so
// that it fetches the clipboard only a while later, as a busy application does, or PASTE-COPY, so
// that it takes the clipboard with a copy of its own right as it asks for the text.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "support/host_output.h"
#include "target_app.h"

namespace velloquent::testing {

namespace {

class LatePasteClient : public TargetApp {
 public:
  // mode: the command that sets its Ctrl+V; answer: what the client says once it took it.
  LatePasteClient(std::string name, std::string mode, std::string answer)
      : name_(std::move(name)), mode_(std::move(mode)), answer_(std::move(answer)) {}

  std::string name() const override { return name_; }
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
    const std::string title = "delivery-" + name_;
    child_ = Child::spawn({std::getenv("VELLOQUENT_X_CLIENT"), "--title=" + title,
                           "--commands=" + (dir_ / "client.commands").string()},
                          options);
    if (!wait_until([&] { return output().find("READY ") != std::string::npos; }, kStartDeadline)) {
      return std::unexpected("x11_test_client did not start: " + read_file(dir_ / "client.err"));
    }
    command(mode_);
    if (!wait_until([&] { return output().find(answer_) != std::string::npos; }, kReadyDeadline)) {
      return std::unexpected("x11_test_client did not take " + mode_ + ": " + output());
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
  std::string output() const override { return read_file(dir_ / "client.out"); }

 private:
  void command(const std::string& line) const { write_file(dir_ / "client.commands", line + "\n"); }
  std::string text() const {
    std::istringstream in(output());
    std::string text;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("TEXT ", 0) == 0) text = unhex(line.substr(5));
    }
    return text;
  }

  std::string name_;
  std::string mode_;
  std::string answer_;
  std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<TargetApp> make_late_paste_client(int delay_ms) {
  const auto ms = std::to_string(delay_ms);
  return std::make_unique<LatePasteClient>("gtk-late", "PASTE-LATE " + ms, "PASTE LATE " + ms);
}

std::unique_ptr<TargetApp> make_copying_paste_client(const std::string& copy) {
  return std::make_unique<LatePasteClient>("gtk-copying", "PASTE-COPY " + hex(copy), "PASTE COPYING");
}

}  // namespace velloquent::testing
