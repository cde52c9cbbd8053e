// A local HTTPS server on 127.0.0.1 (a free port, the certificate it is given) that answers each
// path as scripted: a status with a body (with or without a length), a redirect, or a stall after
// part of the answer. Unknown paths answer 404. It records every path asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peer/service/test_peer.h"

namespace velloquent::testing::release {

struct Route {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool announce_length = true;              // false: chunked, no Content-Length
  std::optional<std::size_t> stall_after;   // answer headers and this many body bytes, then go silent
  bool stall_before_answer = false;         // read the request, then go silent
};

// Helpers for the common answers.
Route ok(std::string body);
Route redirect(std::string location, int status = 302);

class ReleaseServer {
 public:
  explicit ReleaseServer(peer::Certificate certificate);
  ~ReleaseServer();  // stops the server and its thread
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  int port() const;
  // "https://127.0.0.1:<port>" + path.
  std::string url(std::string_view path) const;
  void set(const std::string& path, Route route);
  std::vector<std::string> requests() const;
  std::size_t count(std::string_view path) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velloquent::testing::release
