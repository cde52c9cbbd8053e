/*
 * Sets up the surroundings that app tests run in: an X session with an optional PulseAudio
 * session, a scratch home with its own working and data directories, a local scripted peer, and a
 * target client driven through a named pipe. AppDesktop merges the environments of its sessions,
 * and AppHome adds HOME on top to build the environment of every app it launches. AppHome::serve
 * writes the peer's certificate and a .env file into the working directory that launch() then
 * uses. start_app counts the started line in the logs before launching and waits for that count to
 * grow. TargetClient reports on its output file, which it polls for READY and TEXT lines.
 */
#include "support/app/app_desktop.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "support/host_output.h"

namespace velloquent::testing {

namespace {

// Upper bound on each xdotool run.
constexpr auto kToolDeadline = std::chrono::seconds(20);

}  // namespace

AppDesktop::AppDesktop(const Options& options) {
  x_ = std::make_unique<XSession>(options.x);
  if (options.sound) pulse_ = std::make_unique<PulseSession>();
}

// Releases the sessions in the reverse of their creation order.
AppDesktop::~AppDesktop() {
  pulse_.reset();
  x_.reset();
}

std::map<std::string, std::string> AppDesktop::environment() const {
  auto env = x_->environment();
  if (pulse_) {
    // For a key set by both sessions, the PulseAudio value wins.
    for (const auto& [k, v] : pulse_->environment()) env[k] = v;
  }
  return env;
}

bool AppDesktop::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child::Options options;
  options.env = x_->environment();
  auto tool = Child::spawn(argv, options);
  // Compared with optional 0, so only an exit status of 0 within the deadline counts as success.
  return tool.wait(kToolDeadline) == std::optional<int>(0);
}

AppHome::AppHome() {
  std::filesystem::create_directories(work());
  std::filesystem::create_directories(data_dir());
}

std::map<std::string, std::string> AppHome::environment(const AppDesktop& desktop) const {
  auto env = desktop.environment();
  env["HOME"] = home().string();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  return env;
}

// The peer is built first so that host() already has its port when .env is written; .env goes into
// work(), the working directory launch() gives the app.
std::unique_ptr<peer::Peer> AppHome::serve(const nlohmann::json& script, const std::string& token) const {
  const auto cert = peer::make_self_signed_certificate();
  auto peer = std::make_unique<peer::Peer>(script, cert);
  write_file(root() / "ca.pem", cert.cert_pem);
  write_file(work() / ".env", "VELLOQUENT_HOST_DEFAULT=" + peer->host() + "\nVELLOQUENT_CA_FILE=" +
                                  (root() / "ca.pem").string() + "\nVELLOQUENT_ACCESS_TOKEN=" + token + "\n");
  return peer;
}

Child AppHome::launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& name) const {
  Child::Options options;
  options.env = env;
  options.cwd = work();
  // Each name gets its own .out and .err files under root(), which launch_output and launch_errors
  // read back.
  options.stdout_file = root() / (name + ".out");
  options.stderr_file = root() / (name + ".err");
  return Child::spawn(argv, options);
}

std::string AppHome::launch_output(const std::string& name) const { return read_file(root() / (name + ".out")); }

std::string AppHome::launch_errors(const std::string& name) const { return read_file(root() / (name + ".err")); }

std::string AppHome::log_text() const {
  std::string all;
  std::error_code ec;
  // The error_code form means a missing logs directory yields an empty string rather than an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "logs", ec)) {
    all += read_file(entry.path());
  }
  return all;
}

int AppHome::count_logged(const std::string& text) const {
  const auto all = log_text();
  int n = 0;
  // The search restarts one character past each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// Comparing with the earlier count lets a restart be seen even when older logs already hold the
// started line.
bool AppHome::wait_started(std::chrono::milliseconds deadline, int before) const {
  return wait_until([&] { return count_logged(kAppStartedLine) > before; }, deadline);
}

std::expected<Child, std::string> AppHome::start_app(const std::vector<std::string>& argv, const AppDesktop& desktop,
                                                     std::chrono::milliseconds deadline) const {
  const int before = count_logged(kAppStartedLine);
  Child app = launch(argv, environment(desktop));
  if (!wait_started(deadline, before)) {
    app.stop();
    return std::unexpected("the app did not start: " + launch_errors());
  }
  return app;
}

void AppHome::change_settings(const std::function<void(settings::AppSettings&)>& edit) const {
  auto s = settings::get_settings();
  edit(s);
  settings::save_settings_file(s);
}

// HOME is restored only if adopt() ran, and removed again if it was unset before.
AppHome::~AppHome() {
  if (!adopted_) return;
  if (previous_home_) {
    ::setenv("HOME", previous_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// The previous HOME is saved only on the first call, so later calls keep the original value for
// the destructor.
void AppHome::adopt() {
  if (!adopted_) {
    const char* previous = std::getenv("HOME");
    if (previous != nullptr) previous_home_ = previous;
    adopted_ = true;
  }
  ::setenv("HOME", home().c_str(), 1);
}

std::vector<history::HistoryEntry> AppHome::history() const {
  auto store = history::HistoryManager::open(data_dir());
  if (!store) return {};
  auto entries = (*store)->get_entries();
  // Failure to open the store or to read it both give an empty list.
  return entries ? *entries : std::vector<history::HistoryEntry>{};
}

bool TargetClient::start(const std::string& exe, const std::map<std::string, std::string>& env,
                         const std::filesystem::path& dir, const std::string& title,
                         std::chrono::milliseconds deadline, const std::vector<std::string>& args) {
  dir_ = dir;
  const auto commands = dir_ / "client.commands";
  Child::Options options;
  options.env = env;
  options.stdout_file = dir_ / "client.out";
  ::mkfifo(commands.c_str(), 0600);
  std::vector<std::string> argv = {exe, "--title=" + title, "--commands=" + commands.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = Child::spawn(argv, options);
  // Ready once "READY " shows up in the client's output within the deadline.
  return wait_until([&] { return output().find("READY ") != std::string::npos; }, deadline);
}

void TargetClient::stop() {
  if (child_.running()) child_.stop();
}

std::string TargetClient::output() const { return read_file(dir_ / "client.out"); }

std::string TargetClient::text() const {
  std::istringstream in(output());
  std::string line;
  std::string text;
  while (std::getline(in, line)) {
    // The last TEXT line wins; 5 is the length of "TEXT ".
    if (line.rfind("TEXT ", 0) == 0) text = unhex(line.substr(5));
  }
  return text;
}

void TargetClient::command(const std::string& line) const { write_file(dir_ / "client.commands", line + "\n"); }

}  // namespace velloquent::testing
