// Test support: a small W3C WebDriver client (plain HTTP and JSON on 127.0.0.1) and the WebKitGTK
// driver service it talks to. The driver starts the application under test from the session's
// capabilities; the session finds elements, clicks, types, reads texts, runs scripts, switches
// between the application's windows and takes screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace velloquent::testing {

// A reply's "value", or the driver's error as "<error>: <message>" (or a transport failure).
using WebDriverResult = std::expected<nlohmann::json, std::string>;

// One HTTP exchange with the driver on 127.0.0.1:port; method "GET", "POST" or "DELETE".
WebDriverResult webdriver_request(int port, const std::string& method, const std::string& path,
                                  const std::optional<nlohmann::json>& body,
                                  std::chrono::milliseconds timeout);

// WebKitWebDriver on a free port of 127.0.0.1, started with env added to this process's environment
// and in cwd; the application it starts inherits both. Stopped by its pid when destroyed.
class WebDriverService {
 public:
  struct Options {
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> cwd;
    std::optional<std::filesystem::path> log;  // driver and application output
  };
  static std::expected<std::unique_ptr<WebDriverService>, std::string> start(const Options& options);
  ~WebDriverService();

  int port() const { return port_; }
  pid_t pid() const { return driver_.pid(); }

 private:
  WebDriverService() = default;
  int port_ = 0;
  Child driver_;
};

// An element reference as the protocol hands it out.
struct Element {
  std::string id;
};

// A rectangle in CSS pixels of the page's viewport.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One session: the application started as `binary args...` by the driver. Deleting the session (on
// destruction) ends it; the application is then also stopped by its own pid if it is still running.
class WebDriverSession {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{60000};

  static std::expected<std::unique_ptr<WebDriverSession>, std::string> create(
      const WebDriverService& service, const std::string& binary, const std::vector<std::string>& args,
      std::chrono::milliseconds timeout = kRequestTimeout);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // The application process the driver started (a child of the driver), 0 when not found.
  pid_t app_pid() const { return app_pid_; }
  const std::string& id() const { return id_; }

  // Windows: one handle per webview of the application.
  std::expected<std::vector<std::string>, std::string> window_handles();
  std::expected<std::string, std::string> window_handle();
  WebDriverResult switch_to_window(const std::string& handle);

  WebDriverResult url();
  WebDriverResult title();

  // Elements by CSS selector.
  std::expected<Element, std::string> find(const std::string& css);
  std::expected<std::vector<Element>, std::string> find_all(const std::string& css);
  WebDriverResult click(const Element& element);
  WebDriverResult send_keys(const Element& element, const std::string& text);
  std::expected<std::string, std::string> text(const Element& element);
  WebDriverResult attribute(const Element& element, const std::string& name);
  WebDriverResult css_value(const Element& element, const std::string& property);
  std::expected<Rect, std::string> rect(const Element& element);

  // Scripts: the body of a function called with args; the async form settles through its last
  // argument.
  WebDriverResult execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  WebDriverResult execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());

  // PNG bytes of the current window's page.
  std::expected<std::string, std::string> screenshot();

  // Ends the session now (what destruction does).
  void end();

 private:
  WebDriverSession(int port, std::string id, pid_t app_pid) : port_(port), id_(std::move(id)), app_pid_(app_pid) {}
  WebDriverResult call(const std::string& method, const std::string& path,
                       const std::optional<nlohmann::json>& body = std::nullopt);
  std::string element_path(const Element& element, const std::string& rest) const;

  int port_ = 0;
  std::string id_;
  pid_t app_pid_ = 0;
  bool ended_ = false;
};

}  // namespace velloquent::testing
