// The secure WebSocket connection of a session (module-internal): TLS 1.2 or later with peer and
// host-name verification and SNI, trusting the system store plus VELLOQUENT_CA_FILE; one deadline
// for resolve, TCP connect and both handshakes, and one for each send. The WebSocket library answers
// pings itself with a pong echoing the payload.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "transcribe/connection.h"

namespace velloquent::transcribe {

class WsConnection final : public Connection {
 public:
  // Connects on the strand; every later call must be made on that strand. Gives up after
  // connect_wait; a later send gives up, and drops the connection, after send_wait. connect_address,
  // when given, is resolved in place of the URL's host, which still names the server for SNI and
  // certificate checks (tests reach 127.0.0.1 under a host name).
  static boost::asio::awaitable<ConnectResult> open(Strand strand, std::string url,
                                                    std::chrono::milliseconds connect_wait,
                                                    std::chrono::milliseconds send_wait,
                                                    std::optional<std::string> connect_address = std::nullopt);

  ~WsConnection() override;
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  const std::string& upgrade_status() const override;
  boost::asio::awaitable<SendResult> send_text(std::string text) override;
  boost::asio::awaitable<SendResult> send_binary(std::span<const std::uint8_t> bytes) override;
  void start_reader(std::function<void(WsItem)> sink) override;
  void drop() override;

  struct Impl;

 private:
  explicit WsConnection(std::shared_ptr<Impl> impl);
  static boost::asio::awaitable<void> read_loop(std::shared_ptr<Impl> impl, std::function<void(WsItem)> sink);
  static boost::asio::awaitable<SendResult> write(std::shared_ptr<Impl> impl, bool text,
                                                  boost::asio::const_buffer frame);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velloquent::transcribe
