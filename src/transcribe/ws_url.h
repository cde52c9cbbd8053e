// Splitting a wss:// URL into what the connection needs: host, port (443 when none is given),
// and the request target (path and query).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velloquent::transcribe {

struct WsUrl {
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // decimal
  std::string target;  // path and query, at least "/"; bytes not allowed there percent-encoded
  std::string host_header() const;  // host, or host:port when a port was given
  bool explicit_port = false;
};

// Errors never repeat the URL (its query holds the access token).
std::expected<WsUrl, std::string> parse_wss_url(std::string_view url);

}  // namespace velloquent::transcribe
