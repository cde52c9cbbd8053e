// Chromium as a user runs it (a window on the X server, not headless) on a local page whose text area
// has the focus. The browser is started by the test with a fresh profile and its DevTools port on
// 127.0.0.1; chromedriver attaches a W3C session to that running browser, and the field's value is
// read back through it. Keys reach the field only as X events.
#include "page_field_app.h"

#include <nlohmann/json.hpp>

#include "support/webdriver.h"

namespace velloquent::testing {

namespace {

using nlohmann::json;

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kStatusPoll = std::chrono::seconds(2);
constexpr const char* kTitle = "delivery-browser";

class Browser : public PageFieldApp {
 public:
  std::string name() const override { return "chromium"; }
  std::vector<std::string> missing_programs() const override { return programs_missing({"chromium", "chromedriver"}); }

  std::expected<void, std::string> start(const TargetEnvironment& environment) override {
    const auto page = environment.dir / "page.html";
    write_file(page, PageFieldApp::page(kTitle));
    // A fresh profile for every start: one left by an earlier start would hand its DevTools port file
    // (and its lock) to this one.
    const auto profile = environment.dir / "profile";
    std::filesystem::remove_all(profile);
    std::filesystem::create_directories(profile);
    Child::Options options;
    options.env = environment.env;
    options.env["HOME"] = environment.dir.string();
    options.env["XDG_RUNTIME_DIR"] = environment.dir.string();
    options.unset_env = {"GTK_IM_MODULE", "XMODIFIERS", "WAYLAND_DISPLAY"};
    options.stdout_file = environment.dir / "chromium.out";
    options.stderr_file = environment.dir / "chromium.err";
    // As root the sandbox cannot start; no GPU under Xvfb; nothing fetched from outside.
    child_ = Child::spawn({"chromium", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--disable-quic", "--disable-features=Translate,MediaRouter", "--password-store=basic",
                           "--ozone-platform=x11", "--user-data-dir=" + profile.string(),
                           "--remote-debugging-port=0", "--window-size=1000,600", "--new-window",
                           "file://" + page.string()},
                          options);
    const auto port_file = profile / "DevToolsActivePort";
    if (!wait_until([&] { return read_file(port_file).find('\n') != std::string::npos; }, kStartDeadline)) {
      return std::unexpected("chromium did not open its DevTools port: " + read_file(environment.dir / "chromium.err"));
    }
    const std::string devtools_port = read_file(port_file).substr(0, read_file(port_file).find('\n'));

    driver_port_ = free_tcp_port();
    Child::Options driver_options;
    driver_options.env = environment.env;
    driver_options.stdout_file = environment.dir / "chromedriver.out";
    driver_options.stderr_file = environment.dir / "chromedriver.err";
    driver_ = Child::spawn({"chromedriver", "--port=" + std::to_string(driver_port_)}, driver_options);
    const bool driver_ready = wait_until(
        [&] {
          const auto status = webdriver_request(driver_port_, "GET", "/status", std::nullopt, kStatusPoll);
          return status && status->value("ready", false);
        },
        kStartDeadline, std::chrono::milliseconds(50));
    if (!driver_ready) return std::unexpected("chromedriver did not answer: " + read_file(environment.dir / "chromedriver.err"));
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"goog:chromeOptions", {{"debuggerAddress", "127.0.0.1:" + devtools_port}}}}}}}};
    const auto created = webdriver_request(driver_port_, "POST", "/session", capabilities, kRequestTimeout);
    if (!created || !created->contains("sessionId")) {
      return std::unexpected("chromedriver session: " + (created ? created->dump() : created.error()));
    }
    session_ = (*created)["sessionId"].get<std::string>();
    if (auto window = find_window(environment, kTitle); !window) return window;
    return prepare();
  }

  void stop() override {
    if (!session_.empty()) {
      // Detaches; the browser it did not start stays until it is stopped below.
      webdriver_request(driver_port_, "DELETE", "/session/" + session_, std::nullopt, kRequestTimeout);
      session_.clear();
    }
    driver_.stop();
    child_.stop();
  }

  ~Browser() override { stop(); }

 private:
  WebDriverResult execute(const std::string& script) override {
    return webdriver_request(driver_port_, "POST", "/session/" + session_ + "/execute/sync",
                             json{{"script", script}, {"args", json::array()}}, kRequestTimeout);
  }

  Child driver_;
  int driver_port_ = 0;
  std::string session_;
};

}  // namespace

std::unique_ptr<TargetApp> make_browser() { return std::make_unique<Browser>(); }

}  // namespace velloquent::testing
