// Firefox ESR as a user runs it (a window on the X server, not headless) on a local page whose text
// area has the focus. The browser is started by the test with a fresh profile and its remote control
// protocol (Marionette) listening on a port of 127.0.0.1 that it picks and writes into the profile; a
// session over that port reads the field's value back. Keys reach the field only as X events.
//
// Marionette frames each JSON message as "<byte length>:<json>". The server speaks first (a hello);
// a command is [0, id, name, parameters] and its reply [1, id, error or null, result].
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "page_field_app.h"

namespace velloquent::testing {

namespace {

using nlohmann::json;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr const char* kTitle = "delivery-firefox";

// The profile's own settings: Marionette on a port of its choice, and no first-run pages, default
// browser question, updates or reports, so nothing but the page opens and nothing leaves the machine.
constexpr const char* kUserPrefs = R"(user_pref("marionette.port", 0);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("extensions.update.enabled", false);
)";

// One connection to a Marionette server.
class Marionette {
 public:
  Marionette() = default;
  Marionette(const Marionette&) = delete;
  Marionette& operator=(const Marionette&) = delete;
  ~Marionette() { close(); }

  // Connects and reads the server's hello.
  std::expected<void, std::string> connect(int port) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      const std::string error = std::strerror(errno);
      close();
      return std::unexpected("connect to 127.0.0.1:" + std::to_string(port) + ": " + error);
    }
    const auto hello = receive();
    if (!hello) return std::unexpected("hello: " + hello.error());
    if (!hello->is_object() || !hello->contains("marionetteProtocol")) return std::unexpected("hello: " + hello->dump());
    return {};
  }

  // Sends a command and waits for its reply: the result, or the server's error.
  std::expected<json, std::string> command(const std::string& name, const json& parameters) {
    if (fd_ < 0) return std::unexpected("not connected");
    const int id = ++last_id_;
    const std::string body = json::array({0, id, name, parameters}).dump();
    const std::string frame = std::to_string(body.size()) + ":" + body;
    for (std::size_t sent = 0; sent < frame.size();) {
      const auto n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        close();
        return std::unexpected(name + ": send failed");
      }
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      const auto reply = receive();
      if (!reply) return std::unexpected(name + ": " + reply.error());
      // A reply to an earlier command that timed out here is skipped.
      if (!reply->is_array() || reply->size() != 4 || (*reply)[0] != 1 || (*reply)[1] != id) continue;
      if (!(*reply)[2].is_null()) return std::unexpected(name + ": " + (*reply)[2].dump());
      return (*reply)[3];
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

 private:
  // One framed message, waiting at most kRequestTimeout for it.
  std::expected<json, std::string> receive() {
    const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    for (;;) {
      if (const auto colon = buffer_.find(':'); colon != std::string::npos) {
        std::size_t length = 0;
        try {
          length = std::stoul(buffer_.substr(0, colon));
        } catch (const std::exception&) {
          close();
          return std::unexpected("bad frame length");
        }
        if (buffer_.size() >= colon + 1 + length) {
          const auto message = json::parse(buffer_.substr(colon + 1, length), nullptr, false);
          buffer_.erase(0, colon + 1 + length);
          if (message.is_discarded()) return std::unexpected("bad JSON from the server");
          return message;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected("no reply within " + std::to_string(kRequestTimeout.count()) + " s");
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        close();
        return std::unexpected("connection closed");
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int fd_ = -1;
  int last_id_ = 0;
  std::string buffer_;
};

class Firefox : public PageFieldApp {
 public:
  std::string name() const override { return "firefox"; }
  std::vector<std::string> missing_programs() const override { return programs_missing({"firefox-esr"}); }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    const auto page = environment.dir / "page.html";
    write_file(page, PageFieldApp::page(kTitle));
    // A fresh profile for every start: one left by an earlier start would hand its port file to this
    // one.
    const auto profile = environment.dir / "profile";
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile);
    write_file(profile / "user.js", kUserPrefs);
    Child::Options options;
    options.env = environment.env;
    options.env["HOME"] = environment.dir.string();
    options.env["XDG_RUNTIME_DIR"] = environment.dir.string();
    options.unset_env = {"GTK_IM_MODULE", "XMODIFIERS", "WAYLAND_DISPLAY", "MOZ_ENABLE_WAYLAND"};
    options.stdout_file = environment.dir / "firefox.out";
    options.stderr_file = environment.dir / "firefox.err";
    child_ = Child::spawn({"firefox-esr", "--marionette", "--no-remote", "--new-instance", "--profile", profile.string(),
                           "file://" + page.string()},
                          options);
    const auto port_file = profile / "MarionetteActivePort";
    int port = 0;
    if (!wait_until(
            [&] {
              try {
                port = std::stoi(read_file(port_file));
              } catch (const std::exception&) {
                port = 0;
              }
              return port > 0;
            },
            kStartDeadline)) {
      return std::unexpected("firefox did not open its Marionette port: " + read_file(environment.dir / "firefox.err"));
    }
    if (auto connected = marionette_.connect(port); !connected) return connected;
    if (auto session = marionette_.command("WebDriver:NewSession", json::object()); !session) {
      return std::unexpected("Marionette session: " + session.error());
    }
    if (auto window = find_window(environment, kTitle); !window) return window;
    return prepare();
  }

  void stop() override {
    marionette_.close();
    child_.stop();
  }

  ~Firefox() override { stop(); }

 private:
  std::expected<json, std::string> execute(const std::string& script) override {
    const auto reply = marionette_.command("WebDriver:ExecuteScript", {{"script", script}, {"args", json::array()}});
    if (!reply) return reply;
    if (!reply->is_object() || !reply->contains("value")) return std::unexpected("script reply: " + reply->dump());
    return (*reply)["value"];
  }

  Marionette marionette_;
};

}  // namespace

std::unique_ptr<TargetApp> make_firefox() { return std::make_unique<Firefox>(); }

}  // namespace velloquent::testing
