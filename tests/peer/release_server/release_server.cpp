/*
 * Runs a loopback HTTPS server on its own thread and io_context, answering each request from a
 * table of scripted routes. The constructor loads the certificate, binds an OS-chosen port and
 * starts accept_loop, which spawns a detached serve coroutine for every connection. serve
 * handshakes, reads one request, then records its path and copies the matching route under the
 * mutex. It writes the scripted answer and may stall partway through. set, requests and count
 * share the route table and request log with serve through that mutex. The destructor stops the
 * io_context and joins the thread.
 */
#include "peer/release_server/release_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace velloquent::testing::release {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A stalled answer stays silent this long at most; the server's stop ends it sooner.
constexpr auto kStallFor = std::chrono::hours(1);
// Body bytes are written in pieces of this size. In chunked mode each piece becomes one HTTP
// chunk.
constexpr std::size_t kChunkBytes = 4096;

// Gives only the status-line text. An unlisted status still sends its number, followed by the
// generic word "Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Lowercase hex with no prefix, as chunk-size lines need. For example, 4096 becomes "1000" and 904
// becomes "388".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

struct ReleaseServer::Impl {
  // Declared first so that it outlives the connections the io_context still holds when destroyed.
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  std::unique_ptr<tcp::acceptor> acceptor;
  int port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Route, std::less<>> routes;
  std::vector<std::string> requests;

  // Handles exactly one request per connection and always closes afterwards. Handshake, read or
  // write errors end the coroutine quietly instead of throwing.
  asio::awaitable<void> serve(tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    error_code ec;
    co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::string path(request.target());
    // The route is copied while the lock is held, so a concurrent set cannot change it during the
    // answer.
    Route route;
    {
      std::lock_guard lock(mutex);
      // Every path is recorded before lookup, including paths that end up answering 404 or
      // stalling.
      requests.push_back(path);
      const auto it = routes.find(path);
      // The fallback uses aggregate order: status 404, body "not found", no headers, a
      // Content-Length, and no stall.
      route = it != routes.end() ? it->second : Route{404, "not found", {}, true, std::nullopt, false};
    }
    if (route.stall_before_answer) {
      co_await stall();
      co_return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    head += route.announce_length ? "Content-Length: " + std::to_string(route.body.size()) + "\r\n"
                                  : std::string("Transfer-Encoding: chunked\r\n");
    head += "Connection: close\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // With a 10000-byte body and stall_after of 5000, send is 5000, written as pieces of 4096 and
    // 904. With stall_after unset, the whole body is sent.
    const std::size_t send = std::min(route.body.size(), route.stall_after.value_or(route.body.size()));
    for (std::size_t at = 0; at < send && !ec; at += kChunkBytes) {
      const std::size_t n = std::min(kChunkBytes, send - at);
      std::string piece = route.body.substr(at, n);
      if (!route.announce_length) piece = hex(n) + "\r\n" + piece + "\r\n";
      co_await asio::async_write(stream, asio::buffer(piece), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return;
    if (route.stall_after) {
      // After a stall, no chunked terminator or TLS shutdown is sent. A client that was promised a
      // Content-Length sees fewer bytes than announced.
      co_await stall();
      co_return;
    }
    if (!route.announce_length) {
      co_await asio::async_write(stream, asio::buffer(std::string("0\r\n\r\n")),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    // This sends the TLS close_notify. Any error here is ignored, because the connection is
    // finished either way.
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> stall() {
    // The wait error is redirected rather than thrown, so a cancelled or abandoned timer ends the
    // coroutine quietly.
    asio::steady_timer timer(io, kStallFor);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      error_code ec;
      tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
      // An accept error, such as the acceptor closing, ends the loop and no further connections
      // are taken.
      if (ec) co_return;
      // Each connection runs detached, so one stalled answer does not hold up other requests.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

Route ok(std::string body) {
  Route r;
  r.body = std::move(body);
  return r;
}

// The route has no body. Because announce_length stays true, the answer carries "Content-Length:
// 0" alongside the Location header.
Route redirect(std::string location, int status) {
  Route r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

ReleaseServer::ReleaseServer(peer::Certificate certificate) : impl_(std::make_shared<Impl>()) {
  // These calls throw if the PEM text cannot be loaded, so a bad certificate fails construction.
  impl_->tls.use_certificate_chain(asio::buffer(certificate.cert_pem));
  impl_->tls.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
  // Port 0 lets the OS pick a free port. The next line reads back the port it actually chose.
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  // The thread captures its own shared_ptr to Impl, keeping Impl alive for as long as io.run()
  // executes.
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

ReleaseServer::~ReleaseServer() {
  // io.stop() must come first. The accept loop always has work pending, so run() would never
  // return and join would block forever.
  impl_->io.stop();
  impl_->thread.join();
}

int ReleaseServer::port() const { return impl_->port; }

std::string ReleaseServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void ReleaseServer::set(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

std::vector<std::string> ReleaseServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t ReleaseServer::count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count(impl_->requests.begin(), impl_->requests.end(), path));
}

}  // namespace velloquent::testing::release
