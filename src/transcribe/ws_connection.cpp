// The only translation unit of the module that includes the WebSocket and TLS libraries.
#include "transcribe/ws_connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "transcribe/log_text.h"
#include "transcribe/session.h"
#include "transcribe/ws_url.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kCaFileVar = "VELLOQUENT_CA_FILE";

std::string render_close(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none && reason.reason.empty()) {
    return "close frame (no code, no reason)";
  }
  return fmt::format("close frame (code={}, reason={})", static_cast<unsigned>(reason.code),
                     std::string(reason.reason.data(), reason.reason.size()));
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::string describe(const WsItem& item) {
  switch (item.kind) {
    case WsItem::Kind::Text:
      return fmt::format("text frame: {}", clip_for_log(item.data));
    case WsItem::Kind::Binary:
      return fmt::format("binary frame ({} bytes)", item.data.size());
    case WsItem::Kind::Ping:
      return fmt::format("ping ({} bytes)", item.data.size());
    case WsItem::Kind::Pong:
      return fmt::format("pong ({} bytes)", item.data.size());
    case WsItem::Kind::Close:
      return clip_for_log(item.data);
    case WsItem::Kind::ReadError:
      return fmt::format("read error: {}", clip_for_log(item.data));
    case WsItem::Kind::End:
      return "end of stream";
  }
  return "unknown";
}

// The client TLS context with its trust store. Reading the system store costs tens of milliseconds,
// which a take would otherwise spend between the key press and its first audio frame, so one context
// is made per CA-file setting and shared by every connection (OpenSSL contexts are safe to share).
std::expected<std::shared_ptr<ssl::context>, std::string> shared_tls_context() {
  static std::mutex mutex;
  static std::string cached_for;
  static std::shared_ptr<ssl::context> cached;
  const char* ca_env = std::getenv(kCaFileVar);
  const std::string ca = ca_env != nullptr ? ca_env : "";
  // The extra bundle is small: its bytes are part of the key, so a replaced file is read again.
  std::string key = ca;
  if (!ca.empty()) {
    std::ifstream in(ca, std::ios::binary);
    key.append("\n").append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::lock_guard lock(mutex);
  if (cached && cached_for == key) {
    return cached;
  }
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  tls->set_default_verify_paths(ec);
  ec.clear();
  if (!ca.empty()) {
    tls->load_verify_file(ca, ec);
    if (ec) {
      return std::unexpected(fmt::format("cannot load the CA bundle in {}: {}", kCaFileVar, ec.message()));
    }
  }
  tls->set_verify_mode(ssl::verify_peer);
  // Nothing older than TLS 1.2.
  if (SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION) != 1) {
    return std::unexpected(std::string("cannot require TLS 1.2"));
  }
  cached = tls;
  cached_for = std::move(key);
  return tls;
}

struct WsConnection::Impl {
  Impl(Strand s, std::shared_ptr<ssl::context> context, std::chrono::milliseconds send_deadline)
      : strand(s), tls(std::move(context)), ws(s, *tls), send_wait(send_deadline) {}

  Strand strand;
  std::shared_ptr<ssl::context> tls;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  std::chrono::milliseconds send_wait;
  std::string status;
  bool dropped = false;
  // The reader's sink, once started, and whether it has had its last item.
  std::function<void(WsItem)> sink;
  bool reader_ended = false;

  // A drop ends the reading too: the reader gets a read error naming the drop as its last item, so
  // a session waiting for replies (after the send wait dropped the connection under it, say) stops
  // waiting at once instead of sitting out its deadline.
  void drop(std::string_view why = {}) {
    if (dropped) {
      return;
    }
    dropped = true;
    error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
    if (sink && !reader_ended) {
      reader_ended = true;
      std::string cause = why.empty() ? std::string("connection dropped") : fmt::format("connection dropped: {}", why);
      asio::post(strand, [deliver = sink, cause = std::move(cause)] { deliver(WsItem{WsItem::Kind::ReadError, cause}); });
    }
  }
};

WsConnection::WsConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsConnection::~WsConnection() {
  if (impl_) {
    impl_->drop();
  }
}

void prepare_tls() { (void)shared_tls_context(); }

const std::string& WsConnection::upgrade_status() const { return impl_->status; }

namespace {

// Resolve, TCP connect, TLS handshake and WebSocket handshake, in that order.
asio::awaitable<SendResult> connect_and_handshake(std::shared_ptr<WsConnection::Impl> impl,
                                                  std::shared_ptr<tcp::resolver> resolver, WsUrl where,
                                                  std::string resolve_host);

}  // namespace

asio::awaitable<ConnectResult> WsConnection::open(Strand strand, std::string url,
                                                  std::chrono::milliseconds connect_wait,
                                                  std::chrono::milliseconds send_wait,
                                                  std::optional<std::string> connect_address) {
  auto parsed = parse_wss_url(url);
  if (!parsed) {
    co_return std::unexpected(parsed.error());
  }
  // Trust: the system store, plus the bundle named in the environment.
  auto context = shared_tls_context();
  if (!context) {
    co_return std::unexpected(context.error());
  }
  auto impl = std::make_shared<Impl>(strand, std::move(*context), send_wait);
  auto resolver = std::make_shared<tcp::resolver>(strand);

  // The attempt runs as its own task so that the deadline holds even while a name lookup blocks its
  // resolver thread; on time-out the socket is closed and the attempt ends on its own later.
  struct Attempt {
    explicit Attempt(Strand s) : timer(s) {}
    asio::steady_timer timer;
    std::optional<SendResult> outcome;
  };
  auto attempt = std::make_shared<Attempt>(strand);
  std::string resolve_host = connect_address.value_or(parsed->host);
  asio::co_spawn(strand, connect_and_handshake(impl, resolver, *parsed, std::move(resolve_host)),
                 [attempt](std::exception_ptr failure, SendResult outcome) {
                   if (failure) {
                     outcome = std::unexpected(std::string("connection attempt failed"));
                   }
                   attempt->outcome = std::move(outcome);
                   attempt->timer.cancel();
                 });
  const auto deadline = asio::steady_timer::clock_type::now() + connect_wait;
  while (!attempt->outcome && asio::steady_timer::clock_type::now() < deadline) {
    attempt->timer.expires_at(deadline);
    error_code ignored;
    co_await attempt->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  if (!attempt->outcome) {
    impl->drop();
    resolver->cancel();
    co_return std::unexpected(fmt::format("no answer within {} ms (connect and handshakes)", connect_wait.count()));
  }
  if (!*attempt->outcome) {
    co_return std::unexpected(attempt->outcome->error());
  }
  co_return std::unique_ptr<Connection>(new WsConnection(std::move(impl)));
}

namespace {

asio::awaitable<SendResult> connect_and_handshake(std::shared_ptr<WsConnection::Impl> impl,
                                                  std::shared_ptr<tcp::resolver> resolver, WsUrl where,
                                                  std::string resolve_host) {
  error_code ec;
  auto& tls_stream = impl->ws.next_layer();
  tls_stream.set_verify_mode(ssl::verify_peer);
  tls_stream.set_verify_callback(ssl::host_name_verification(where.host));
  if (!is_ip_literal(where.host)) {
    if (SSL_set_tlsext_host_name(tls_stream.native_handle(), where.host.c_str()) != 1) {
      co_return std::unexpected(std::string("cannot set the TLS server name"));
    }
  }

  auto endpoints =
      co_await resolver->async_resolve(resolve_host, where.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || impl->dropped) {
    co_return std::unexpected(ec ? ec.message() : std::string("connection attempt abandoned"));
  }
  co_await beast::get_lowest_layer(impl->ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(ec.message());
  }
  // Audio goes out as many small frames: without this, a frame can wait for the peer's delayed
  // acknowledgement of the one before (tens of milliseconds).
  beast::get_lowest_layer(impl->ws).socket().set_option(tcp::no_delay(true), ec);
  ec.clear();
  co_await tls_stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(ec.message());
  }

  // The plain opening handshake: no subprotocol and no extra header of ours (not even the
  // library's User-Agent). One message is one frame.
  impl->ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  impl->ws.auto_fragment(false);
  websocket::response_type response;
  co_await impl->ws.async_handshake(response, where.host_header(), where.target,
                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    co_return std::unexpected(ec.message());
  }
  impl->status = fmt::format("{} {}", response.result_int(), clip_for_log(std::string(response.reason())));
  co_return SendResult{};
}

}  // namespace

// One frame, within the send wait. The stream has a read pending all the while, with no deadline of
// its own, so the wait is a timer of this write alone rather than the stream's expiry (which would
// end the read too). When the timer wins it drops the connection, which ends the write; the frame is
// only released once the write has finished either way.
asio::awaitable<SendResult> WsConnection::write(std::shared_ptr<Impl> impl, bool text, asio::const_buffer frame) {
  if (impl->dropped) {
    co_return std::unexpected(std::string("connection dropped"));
  }
  // Shared with the timer's handler, which may run after this write has returned (a cancel races
  // an expiry already queued) or after the connection is gone.
  struct Race {
    bool written = false;
    bool timed_out = false;
  };
  auto race = std::make_shared<Race>();
  asio::steady_timer timer(impl->strand, impl->send_wait);
  timer.async_wait([race, weak = std::weak_ptr<Impl>(impl)](error_code ec) {
    if (ec || race->written) {
      return;
    }
    race->timed_out = true;
    if (auto alive = weak.lock()) {
      alive->drop("send timed out");
    }
  });
  impl->ws.text(text);
  error_code ec;
  co_await impl->ws.async_write(frame, asio::redirect_error(asio::use_awaitable, ec));
  race->written = true;
  timer.cancel();
  if (race->timed_out) {
    co_return std::unexpected(std::string("send timed out"));
  }
  if (ec) {
    co_return std::unexpected(ec.message());
  }
  co_return SendResult{};
}

asio::awaitable<SendResult> WsConnection::send_text(std::string text) {
  // The text lives in this frame until the write has finished.
  co_return co_await write(impl_, true, asio::buffer(text));
}

asio::awaitable<SendResult> WsConnection::send_binary(std::span<const std::uint8_t> bytes) {
  return write(impl_, false, asio::buffer(bytes.data(), bytes.size()));
}

void WsConnection::start_reader(std::function<void(WsItem)> sink) {
  Impl* raw = impl_.get();  // the callback is owned by the stream inside Impl
  impl_->sink = sink;
  impl_->ws.control_callback([raw, sink](websocket::frame_type kind, beast::string_view payload) {
    if (raw->dropped) {
      return;
    }
    switch (kind) {
      case websocket::frame_type::ping:
        sink(WsItem{WsItem::Kind::Ping, std::string(payload)});
        break;
      case websocket::frame_type::pong:
        sink(WsItem{WsItem::Kind::Pong, std::string(payload)});
        break;
      case websocket::frame_type::close:
        sink(WsItem{WsItem::Kind::Close, render_close(raw->ws.reason())});
        break;
    }
  });
  asio::co_spawn(impl_->strand, read_loop(impl_, std::move(sink)), asio::detached);
}

void WsConnection::drop() { impl_->drop(); }

Connector wss_connector() {
  return
      [](Strand strand, std::string url, std::chrono::milliseconds connect_wait, std::chrono::milliseconds send_wait) {
        return WsConnection::open(std::move(strand), std::move(url), connect_wait, send_wait);
      };
}

asio::awaitable<void> WsConnection::read_loop(std::shared_ptr<Impl> impl, std::function<void(WsItem)> sink) {
  for (;;) {
    beast::flat_buffer buffer;
    error_code ec;
    co_await impl->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (impl->dropped) {
      co_return;  // the drop has delivered the reader's last item
    }
    if (ec == websocket::error::closed) {
      impl->reader_ended = true;
      sink(WsItem{WsItem::Kind::End, {}});
      co_return;
    }
    if (ec) {
      impl->reader_ended = true;
      sink(WsItem{WsItem::Kind::ReadError, ec.message()});
      co_return;
    }
    const auto kind = impl->ws.got_text() ? WsItem::Kind::Text : WsItem::Kind::Binary;
    sink(WsItem{kind, beast::buffers_to_string(buffer.data())});
  }
}

}  // namespace velloquent::transcribe
