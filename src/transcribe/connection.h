// The narrow connection a session talks through (module-internal): sends that complete once the
// frame is written, a reader that hands every frame and control frame over as a WsItem, and a drop
// without a close frame. The secure WebSocket (ws_connection.h) is the real one; tests put a scripted
// one behind the same interface through a Connector.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace velloquent::transcribe {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

struct WsItem {
  enum class Kind { Text, Binary, Ping, Pong, Close, ReadError, End };
  Kind kind = Kind::End;
  // Text: the text; Binary: the bytes; Ping/Pong: the payload; Close: its rendering;
  // ReadError: the cause.
  std::string data;
};

// "ping (4 bytes)", "close frame (code=1000, reason=bye)", ... for log lines; texts are clipped.
std::string describe(const WsItem& item);

using SendResult = std::expected<void, std::string>;

class Connection {
 public:
  virtual ~Connection() = default;  // drops the connection without a close frame

  // Status code and reason of the upgrade response, e.g. "101 Switching Protocols".
  virtual const std::string& upgrade_status() const = 0;

  // Every call is made on the session's strand, one send at a time. Errors are the cause alone. A
  // send that does not finish within the connection's send wait fails and drops the connection
  // (which ends the reader, below).
  virtual boost::asio::awaitable<SendResult> send_text(std::string text) = 0;
  virtual boost::asio::awaitable<SendResult> send_binary(std::span<const std::uint8_t> bytes) = 0;

  // Starts reading until the stream ends, an error occurs or the connection is dropped. The sink
  // runs on the strand, once per item; ReadError and End come last. A drop, by the session or by the
  // send wait, delivers a ReadError ("connection dropped...") unless the reader had already had its
  // last item, and nothing after it.
  virtual void start_reader(std::function<void(WsItem)> sink) = 0;

  // Closes the connection at once (no close frame) and ends the reader. Idempotent.
  virtual void drop() = 0;
};

using ConnectResult = std::expected<std::unique_ptr<Connection>, std::string>;

// Opens the connection for a full URL on the strand, giving up after connect_wait (for resolve, TCP
// connect and both handshakes together). Each later send fails, and drops the connection, once it
// has waited send_wait. The error text is the cause alone, never the URL.
using Connector = std::function<boost::asio::awaitable<ConnectResult>(
    Strand strand, std::string url, std::chrono::milliseconds connect_wait, std::chrono::milliseconds send_wait)>;

// The secure WebSocket connector the sessions use outside tests.
Connector wss_connector();

}  // namespace velloquent::transcribe
