/*
 * Runs a private PulseAudio daemon in a scratch directory, whose default sink is a null sink and
 * whose default source reads a named pipe. start writes the daemon's script, launches it, and
 * probes with pactl until the defaults show; stop, restart, pause and resume act on that one
 * daemon by its pid. feed_source writes samples into the source's pipe at the pace of a
 * microphone. speech_samples_48k makes spoken test audio with espeak-ng and sox.
 */
#include "support/pulse_session.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velloquent::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kStartTimeout = 20s;
constexpr auto kToolTimeout = 30s;
constexpr auto kProbeInterval = 50ms;
// Samples written to the pipe per step when feeding at microphone pace.
constexpr std::size_t kFeedStepFrames = PulseSession::kSourceRate / 50;  // 20 ms

// A tool that outlives kToolTimeout is stopped and reported as -1, which is apart from any exit
// status.
int run_tool(const std::vector<std::string>& argv, const Child::Options& options) {
  Child c = Child::spawn(argv, options);
  const auto status = c.wait(kToolTimeout);
  if (!status) {
    c.stop();
    return -1;
  }
  return *status;
}

}  // namespace

PulseSession::PulseSession() {
  start();
}

void PulseSession::start() {
  const fs::path runtime = dir_.path() / "runtime";
  const fs::path home = dir_.path() / "home";
  fs::create_directories(runtime);
  fs::create_directories(home);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path socket = dir_.path() / "native";
  pipe_ = dir_.path() / "mic.fifo";  // the pipe source makes it
  server_ = "unix:" + socket.string();

  const fs::path script = dir_.path() / "daemon.pa";
  write_file(script,
             "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n" +
                 "load-module module-null-sink sink_name=" + kSinkName + " rate=48000 channels=2\n" +
                 "load-module module-pipe-source source_name=" + kSourceName + " file=" + pipe_.string() +
                 " format=s16le rate=" + std::to_string(kSourceRate) + " channels=1\n" +
                 "set-default-sink " + kSinkName + "\n" + "set-default-source " + kSourceName + "\n");

  Child::Options o;
  o.env = {{"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"PULSE_RUNTIME_PATH", runtime.string()},
           {"XDG_CONFIG_HOME", (home / ".config").string()}};
  // Unsetting these keeps the daemon off the caller's PulseAudio server, X display and session
  // bus.
  o.unset_env = {"PULSE_SERVER", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
  o.stdout_file = dir_.path() / "daemon.out";
  o.stderr_file = dir_.path() / "daemon.out";
  // setpriv ties the daemon's life to this thread, so a test program that crashes leaves nothing
  // running; the daemon is still stopped by its pid in the normal case.
  daemon_ = Child::spawn({"setpriv", "--pdeathsig", "TERM", "--", "pulseaudio", "-n", "-F", script.string(),
                          "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                          "--realtime=no", "--high-priority=no",
                          "--log-target=file:" + (dir_.path() / "daemon.log").string(), "--log-level=info"},
                         o);

  // Up once it answers with our devices as the defaults.
  Child::Options probe;
  probe.env = environment();
  probe.stdout_file = dir_.path() / "probe.out";
  probe.stderr_file = dir_.path() / "probe.err";  // "connection refused" until the daemon listens
  const bool up = wait_until(
      [&] {
        if (!daemon_.running()) return false;
        // The previous probe's output is removed, so a stale "info" text is never read.
        fs::remove(dir_.path() / "probe.out");
        if (run_tool({"pactl", "info"}, probe) != 0) return false;
        const std::string info = read_file(dir_.path() / "probe.out");
        return info.find(std::string("Default Source: ") + kSourceName) != std::string::npos &&
               info.find(std::string("Default Sink: ") + kSinkName) != std::string::npos;
      },
      kStartTimeout, kProbeInterval);
  if (!up) {
    // The log is read before stop, while the daemon's files are still in place.
    const std::string why = log();
    stop();
    throw std::runtime_error("PulseAudio did not start: " + why);
  }
}

PulseSession::~PulseSession() { stop(); }

void PulseSession::stop() {
  if (daemon_.pid() > 0) {
    resume();  // a frozen daemon would not act on the stop
    daemon_.stop();
  }
}

void PulseSession::restart() {
  stop();
  std::error_code ec;
  // start then brings up a fresh daemon on the same socket path and pipe.
  fs::remove(dir_.path() / "native", ec);  // the stopped daemon's socket
  start();
}

bool PulseSession::running() { return daemon_.running(); }

// SIGSTOP freezes the daemon so that its clients stall; resume undoes it.
void PulseSession::pause() {
  if (daemon_.pid() > 0) ::kill(daemon_.pid(), SIGSTOP);
}

void PulseSession::resume() {
  if (daemon_.pid() > 0) ::kill(daemon_.pid(), SIGCONT);
}

void PulseSession::export_to_environment() const { ::setenv("PULSE_SERVER", server_.c_str(), 1); }

std::string PulseSession::log() const {
  return read_file(dir_.path() / "daemon.out") + read_file(dir_.path() / "daemon.log");
}

bool PulseSession::feed_source(std::span<const std::int16_t> samples) const {
  // Opening a FIFO for writing blocks until a reader, here the pipe source, has opened it.
  const int fd = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One step is kFeedStepFrames samples of time: at a rate of 16000, 320 frames give 20000
  // microseconds.
  const auto step = std::chrono::microseconds(1'000'000 * kFeedStepFrames / kSourceRate);
  auto next = std::chrono::steady_clock::now();
  bool ok = true;
  for (std::size_t at = 0; at < samples.size() && ok; at += kFeedStepFrames) {
    const std::size_t n = std::min(kFeedStepFrames, samples.size() - at);
    const auto* bytes = reinterpret_cast<const char*>(samples.data() + at);
    std::size_t left = n * sizeof(std::int16_t);
    // Short writes and EINTR are retried until the whole chunk is in the pipe; any other failure
    // ends the feed with false.
    while (left > 0) {
      const ssize_t w = ::write(fd, bytes, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      bytes += w;
      left -= static_cast<std::size_t>(w);
    }
    // A microphone delivers its samples as time passes, not all at once.
    next += step;
    // next is advanced from the start time, not from now, so time spent writing does not add
    // drift. A short final chunk still waits a full step.
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
  return ok;
}

std::vector<std::int16_t> speech_samples_48k(const std::string& text, const fs::path& scratch) {
  const fs::path wav = scratch / "speech.wav";
  const fs::path raw = scratch / "speech.raw";
  if (run_tool({"espeak-ng", "-w", wav.string(), text}, {}) != 0) {
    throw std::runtime_error("espeak-ng failed");
  }
  if (run_tool({"sox", wav.string(), "-t", "raw", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer",
                "-L", raw.string()},
               {}) != 0) {
    throw std::runtime_error("sox failed");
  }
  const std::string bytes = read_file(raw);
  // An odd trailing byte is dropped by the halving.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (samples.empty()) throw std::runtime_error("sox wrote no samples");
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);  // little-endian host
  return samples;
}

}  // namespace velloquent::testing
