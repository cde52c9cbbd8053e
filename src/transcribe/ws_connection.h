// One secure WebSocket connection of a session (module-internal): TLS with peer and host-name
// verification and SNI, trusting the system store plus VELLOQUENT_CA_FILE; text and binary sends
// that complete once the frame is written; a reader that hands every frame and control frame over
// as a WsItem. The WebSocket library answers pings itself with a pong echoing the payload.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace velloquent::transcribe {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

struct WsItem {
  enum class Kind { Text, Binary, Ping, Pong, Close, ReadError, End };
  Kind kind = Kind::End;
  // Text: the text; Binary: the bytes; Ping/Pong: the payload; Close: its rendering;
  // ReadError: the cause.
  std::string data;
};

// "ping", "close frame (code=1000, reason=bye)", ... for log lines.
std::string describe(const WsItem& item);

class WsConnection {
 public:
  // Connects on the strand; every later call must be made on that strand. The error text is the
  // cause alone and never holds the URL.
  static boost::asio::awaitable<std::expected<std::unique_ptr<WsConnection>, std::string>> open(
      Strand strand, std::string url);

  ~WsConnection();  // drops the connection without a close frame
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Status code and reason of the upgrade response, e.g. "101 Switching Protocols".
  const std::string& upgrade_status() const;

  boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text);
  boost::asio::awaitable<std::expected<void, std::string>> send_binary(std::span<const std::uint8_t> bytes);

  // Starts reading frames until the stream ends, an error occurs or the connection is dropped. The
  // sink runs on the strand, once per item; ReadError and End come last. Nothing is delivered after
  // drop().
  void start_reader(std::function<void(WsItem)> sink);

  // Closes the socket at once (no close frame). Idempotent.
  void drop();

 private:
  struct Impl;
  explicit WsConnection(std::shared_ptr<Impl> impl);
  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Impl> impl, std::function<void(WsItem)> sink);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velloquent::transcribe
