/*
 * Implements a WebDriver client: webdriver_request makes a single HTTP request to the driver under
 * a single deadline and unwraps the reply's "value" or its error. WebDriverService launches
 * WebKitWebDriver on a free loopback port and polls /status until it reports ready. A session is
 * opened by posting the application's binary and args as capabilities. The application's pid is
 * then found by scanning /proc for a child of the driver running that binary, so end() can stop it
 * directly when the driver does not. Every session call goes through call(), which prefixes the
 * session path.
 */
#include "support/webdriver.h"

#include <signal.h>
#include <sodium.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sstream>

namespace velloquent::testing {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using nlohmann::json;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr auto kDriverReady = std::chrono::seconds(20);
// How long each single /status request may take while the service waits for readiness.
constexpr auto kStatusPoll = std::chrono::milliseconds(2000);
constexpr auto kAppStopGrace = std::chrono::seconds(5);
constexpr auto kSessionEnd = std::chrono::seconds(20);
// Frames that redraw the whole page (its opacity 1 and 0.999 in turn) for about two seconds.
constexpr const char* kRedrawFrames = R"JS(
  let n = 0;
  const body = document.body;
  const frame = () => {
    body.style.opacity = n % 2 ? '' : '0.999';
    if (++n < 120) requestAnimationFrame(frame); else body.style.opacity = '';
  };
  requestAnimationFrame(frame);
  return true;)JS";
// The key under which the protocol hands out element references.
constexpr std::string_view kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Any other method string is sent as GET.
http::verb verb_of(const std::string& method) {
  if (method == "POST") return http::verb::post;
  if (method == "DELETE") return http::verb::delete_;
  return http::verb::get;
}

// The parent pid of pid, or 0.
pid_t parent_of(pid_t pid) {
  // An unreadable stat file leaves line empty, so no ')' is found and the result is 0.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name in parentheses may itself contain spaces or ')', so the fields are read after
  // the last ')': first the state, then the parent pid.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// A child of parent whose executable is binary.
pid_t child_running(pid_t parent, const std::filesystem::path& binary) {
  std::error_code ec;
  // weakly_canonical resolves symlinks and relative parts, so the path can match the resolved path
  // that /proc/<pid>/exe links to.
  const auto wanted = std::filesystem::weakly_canonical(binary, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    // Only numeric entries under /proc are processes; entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (parent_of(pid) != parent) continue;
    std::error_code link_ec;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
    // The first matching child is returned; a process whose exe link cannot be read is passed
    // over.
    if (!link_ec && exe == wanted) return pid;
  }
  return 0;
}

bool process_alive(pid_t pid) {
  // Signal 0 only checks that the pid exists; a pid of 0 or below is treated as gone without
  // calling kill.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  // A zombie waits for the driver to reap it: it is gone as far as the test is concerned.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  // The state letter follows ") " after the name, at close + 2.
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// SIGTERM to pid, SIGKILL after a grace period; pid is not our child, so it is watched, not waited for.
void stop_process(pid_t pid) {
  // A pid of 0 (application not found) or a process already gone needs nothing.
  if (!process_alive(pid)) return;
  ::kill(pid, SIGTERM);
  if (!wait_until([&] { return !process_alive(pid); }, kAppStopGrace)) {
    ::kill(pid, SIGKILL);
    // After SIGKILL the function waits once more but returns whatever the outcome.
    wait_until([&] { return !process_alive(pid); }, kAppStopGrace);
  }
}

std::expected<std::string, std::string> base64_decode(const std::string& text) {
  // Every 4 base64 characters yield at most 3 bytes. Example: 8 characters allow 6 bytes, plus 3
  // for slack, 9 in all; the buffer is cut to the decoded length afterwards.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t length = 0;
  // Line breaks and spaces inside the text are skipped rather than rejected.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n\r ",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("screenshot is not base64"));
  }
  out.resize(length);
  return out;
}

std::expected<Element, std::string> element_of(const json& value) {
  // The reference is an object with a single string under the element key; anything else is
  // reported with its JSON.
  if (!value.is_object() || !value.contains(kElementKey) || !value[kElementKey].is_string()) {
    return std::unexpected("not an element reference: " + value.dump());
  }
  return Element{value[kElementKey].get<std::string>()};
}

}  // namespace

WebDriverResult webdriver_request(int port, const std::string& method, const std::string& path,
                                  const std::optional<json>& body, std::chrono::milliseconds timeout) {
  // Asynchronous operations on one io_context: the stream's deadline covers connect, write and read
  // (a blocking read would wait for ever on a driver that does not answer).
  asio::io_context io;
  beast::tcp_stream stream(io);
  // 11 means HTTP/1.1.
  http::request<http::string_body> request(verb_of(method), path, 11);
  request.set(http::field::host, std::string(kLoopback) + ":" + std::to_string(port));
  request.set(http::field::content_type, "application/json; charset=utf-8");
  if (body) request.body() = body->dump();
  // Sets Content-Length from the body; without a body the request is sent with none.
  request.prepare_payload();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  beast::error_code failure;
  // Records the failing step's error; the chain stops there because no later operation is started.
  const auto fail = [&](beast::error_code ec) { failure = ec; };

  // The expiry covers the whole chain: when it fires, the pending step ends with a timeout error.
  stream.expires_after(timeout);
  stream.async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address(kLoopback), static_cast<unsigned short>(port)),
      [&](beast::error_code ec) {
        if (ec) return fail(ec);
        http::async_write(stream, request, [&](beast::error_code write_ec, std::size_t) {
          if (write_ec) return fail(write_ec);
          http::async_read(stream, buffer, response, [&](beast::error_code read_ec, std::size_t) {
            if (read_ec) return fail(read_ec);
            beast::error_code ignored;
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
          });
        });
      });
  // Returns once the chain has finished or failed, so response is complete or failure is set.
  io.run();
  if (failure) return std::unexpected(method + " " + path + " failed: " + failure.message());

  // Parsing without exceptions: malformed text gives a discarded value instead of throwing.
  const json reply = json::parse(response.body(), nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("value")) {
    return std::unexpected("HTTP " + std::to_string(response.result_int()) + " without a JSON value: " +
                           response.body());
  }
  const json& value = reply["value"];
  // Example: a 404 with value {"error":"no such element","message":"x"} yields "no such element:
  // x".
  if (response.result_int() != 200) {
    const std::string error = value.is_object() ? value.value("error", "error") : "error";
    const std::string message = value.is_object() ? value.value("message", "") : value.dump();
    return std::unexpected(error + ": " + message);
  }
  return value;
}

// ---------------------------------------------------------------- service

std::expected<std::unique_ptr<WebDriverService>, std::string> WebDriverService::start(const Options& options) {
  // An empty result means the program was not found.
  const std::string driver = find_program("WebKitWebDriver");
  if (driver.empty()) return std::unexpected(std::string("WebKitWebDriver is not installed"));
  std::unique_ptr<WebDriverService> service(new WebDriverService());
  // The port is passed to the driver on its command line and reused for every later request.
  service->port_ = free_tcp_port();
  Child::Options child;
  child.env = options.env;
  child.cwd = options.cwd;
  // Driver and application output both go to the same log file.
  child.stdout_file = options.log;
  child.stderr_file = options.log;
  service->driver_ = Child::spawn(
      {driver, "--host=" + std::string(kLoopback), "--port=" + std::to_string(service->port_)}, child);
  // Polls every 50 ms for up to 20 s. Each poll is a /status request that must answer with
  // "ready": true; a failed request simply counts as not ready.
  const bool ready = wait_until(
      [&] {
        const auto status = webdriver_request(service->port_, "GET", "/status", std::nullopt, kStatusPoll);
        return status && status->value("ready", false);
      },
      kDriverReady, std::chrono::milliseconds(50));
  if (!ready) return std::unexpected(std::string("WebKitWebDriver did not answer on its port"));
  return service;
}

WebDriverService::~WebDriverService() { driver_.stop(); }

// ---------------------------------------------------------------- session

std::expected<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::create(
    const WebDriverService& service, const std::string& binary, const std::vector<std::string>& args,
    std::chrono::milliseconds timeout) {
  // The application to launch travels in the WebKitGTK-specific browser options under alwaysMatch.
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  auto created = webdriver_request(service.port(), "POST", "/session", capabilities, timeout);
  // Looked up before the result is checked, so an application launched for a session that then
  // failed is found and stopped too.
  const pid_t app = child_running(service.pid(), binary);
  if (!created || !created->contains("sessionId")) {
    // An application started for a session that failed is stopped here, by its pid.
    stop_process(app);
    // Reports either the reply that lacked "sessionId" or the request's own error.
    return std::unexpected("new session: " + (created ? "no id in " + created->dump() : created.error()));
  }
  return std::unique_ptr<WebDriverSession>(
      new WebDriverSession(service.port(), (*created)["sessionId"].get<std::string>(), app));
}

WebDriverSession::~WebDriverSession() { end(); }

void WebDriverSession::end() {
  // Makes end() idempotent: the destructor after an explicit end() sends nothing more.
  if (ended_) return;
  ended_ = true;
  // The driver ends the application with the session; a session whose window has gone may refuse,
  // so the application is stopped by its pid as well.
  (void)webdriver_request(port_, "DELETE", "/session/" + id_, std::nullopt,
                          std::chrono::duration_cast<std::chrono::milliseconds>(kSessionEnd));
  // A pid of 0 (application not found) makes this a no-op.
  stop_process(app_pid_);
}

WebDriverResult WebDriverSession::call(const std::string& method, const std::string& path,
                                       const std::optional<json>& body) {
  // Every session request is relative to /session/<id> and may take up to kRequestTimeout.
  return webdriver_request(port_, method, "/session/" + id_ + path, body, kRequestTimeout);
}

std::string WebDriverSession::element_path(const Element& element, const std::string& rest) const {
  return "/element/" + element.id + rest;
}

std::expected<std::vector<std::string>, std::string> WebDriverSession::window_handles() {
  auto value = call("GET", "/window/handles");
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> handles;
  // get<std::string> throws if the driver returns a handle that is not a string.
  for (const auto& h : *value) handles.push_back(h.get<std::string>());
  return handles;
}

std::expected<std::string, std::string> WebDriverSession::window_handle() {
  auto value = call("GET", "/window");
  if (!value) return std::unexpected(value.error());
  return value->get<std::string>();
}

WebDriverResult WebDriverSession::switch_to_window(const std::string& handle) {
  return call("POST", "/window", json{{"handle", handle}});
}

WebDriverResult WebDriverSession::url() { return call("GET", "/url"); }
WebDriverResult WebDriverSession::title() { return call("GET", "/title"); }

std::expected<Element, std::string> WebDriverSession::find(const std::string& css) {
  // Only the first element matching the selector is returned.
  auto value = call("POST", "/element", json{{"using", "css selector"}, {"value", css}});
  if (!value) return std::unexpected(value.error());
  return element_of(*value);
}

std::expected<std::vector<Element>, std::string> WebDriverSession::find_all(const std::string& css) {
  auto value = call("POST", "/elements", json{{"using", "css selector"}, {"value", css}});
  if (!value) return std::unexpected(value.error());
  std::vector<Element> out;
  // One entry that is not an element reference fails the whole list.
  for (const auto& v : *value) {
    auto element = element_of(v);
    if (!element) return std::unexpected(element.error());
    out.push_back(*element);
  }
  return out;
}

WebDriverResult WebDriverSession::click(const Element& element) {
  // POST requests carry a JSON object even when there is nothing to send.
  return call("POST", element_path(element, "/click"), json::object());
}

WebDriverResult WebDriverSession::send_keys(const Element& element, const std::string& text) {
  return call("POST", element_path(element, "/value"), json{{"text", text}});
}

std::expected<std::string, std::string> WebDriverSession::text(const Element& element) {
  auto value = call("GET", element_path(element, "/text"));
  if (!value) return std::unexpected(value.error());
  return value->get<std::string>();
}

WebDriverResult WebDriverSession::attribute(const Element& element, const std::string& name) {
  return call("GET", element_path(element, "/attribute/" + name));
}

WebDriverResult WebDriverSession::css_value(const Element& element, const std::string& property) {
  return call("GET", element_path(element, "/css/" + property));
}

std::expected<Rect, std::string> WebDriverSession::rect(const Element& element) {
  auto value = call("GET", element_path(element, "/rect"));
  if (!value) return std::unexpected(value.error());
  // Fields missing from the reply are read as 0.
  return Rect{value->value("x", 0.0), value->value("y", 0.0), value->value("width", 0.0), value->value("height", 0.0)};
}

WebDriverResult WebDriverSession::execute(const std::string& script, const json& args) {
  return call("POST", "/execute/sync", json{{"script", script}, {"args", args}});
}

WebDriverResult WebDriverSession::execute_async(const std::string& script, const json& args) {
  return call("POST", "/execute/async", json{{"script", script}, {"args", args}});
}

std::expected<std::string, std::string> WebDriverSession::screenshot() {
  // WebKitGTK answers a screenshot with the next frame it draws, and a page that has nothing to
  // redraw never answers: a short run of frames that change the page imperceptibly comes first.
  if (auto kicked = execute(kRedrawFrames); !kicked) return std::unexpected("before the screenshot: " + kicked.error());
  // Requested only after the redraw script has started, so a new frame is on its way.
  auto value = call("GET", "/screenshot");
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected("screenshot is not a text: " + value->dump());
  // The value is the image as base64 text; its decoded bytes are returned.
  return base64_decode(value->get<std::string>());
}

}  // namespace velloquent::testing
