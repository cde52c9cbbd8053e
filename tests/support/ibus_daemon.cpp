#include "support/ibus_daemon.h"

#include <chrono>

namespace velloquent::testing {

namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

IbusDaemon::IbusDaemon(std::map<std::string, std::string> env) : env_(std::move(env)) {
  if (find_program("ibus-daemon").empty() || find_program("ibus").empty()) {
    problem_ = "ibus-daemon is not installed (scripts/deps/input-methods.txt)";
    return;
  }
  Child::Options o;
  o.env = env_;
  o.stdout_file = scratch_.path() / "ibus-daemon.log";
  o.stderr_file = scratch_.path() / "ibus-daemon.log";
  daemon_ = Child::spawn({"ibus-daemon", "--panel=disable", "--replace"}, o);
  // Up once it answers for its engines: the command line finds it through the same address file.
  const bool up = wait_until([&] { return daemon_.running() && set_engine("xkb:us::eng"); }, std::chrono::seconds(30),
                             std::chrono::milliseconds(100));
  if (!up) {
    problem_ = "ibus-daemon did not come up: " + read_file(scratch_.path() / "ibus-daemon.log");
  }
}

IbusDaemon::~IbusDaemon() {
  if (daemon_.pid() > 0) daemon_.stop();
}

std::optional<std::string> IbusDaemon::ibus(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ibus"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child::Options o;
  o.env = env_;
  const auto out = scratch_.path() / "ibus.out";
  std::error_code ec;
  std::filesystem::remove(out, ec);
  o.stdout_file = out;
  o.stderr_file = scratch_.path() / "ibus.err";
  auto child = Child::spawn(argv, o);
  const auto status = child.wait(std::chrono::seconds(10));
  if (status != 0) return std::nullopt;
  return read_file(out);
}

std::string IbusDaemon::engine() { return trim(ibus({"engine"}).value_or("")); }

bool IbusDaemon::set_engine(const std::string& name) {
  // An engine's own process starts on its first use, after the daemon has answered.
  // (`ibus engine <name>` may answer a failure for an engine it did set: the engine read back decides.)
  return wait_until(
      [&] {
        return (void)ibus({"engine", name}), engine() == name;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(100));
}

}  // namespace velloquent::testing
