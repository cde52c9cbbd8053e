#include "transcribe/ws_url.h"

#include <algorithm>
#include <cctype>

namespace velloquent::transcribe {

namespace {
constexpr std::string_view kScheme = "wss://";
constexpr std::string_view kDefaultPort = "443";
// Bytes that may not stand in an HTTP request target go out percent-encoded; everything else,
// including "&" and "=", is left as it is.
std::string encode_target(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (char ch : target) {
    const auto b = static_cast<unsigned char>(ch);
    // A space (0x20) becomes "%20", each byte of a UTF-8 character such as 0xC3 0xA9 becomes
    // "%C3%A9", and "#" becomes "%23", so a fragment stays inside the target.
    const bool bad = b <= 0x20 || b >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' ||
                     ch == '`' || ch == '{' || ch == '|' || ch == '}' || ch == '#';
    if (bad) {
      out.push_back('%');
      // High nibble first, then low nibble: '"' (0x22) gives "%22".
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

std::string WsUrl::host_header() const {
  // A colon can remain in host only for an IPv6 literal, because parsing strips the brackets and
  // the port. Host "::1" with explicit port "8443" gives "[::1]:8443".
  const bool v6 = host.find(':') != std::string::npos;
  std::string h = v6 ? "[" + host + "]" : host;
  return explicit_port ? h + ":" + port : h;
}

std::expected<WsUrl, std::string> parse_wss_url(std::string_view url) {
  if (!url.starts_with(kScheme)) {
    return std::unexpected(std::string("URL scheme is not wss"));
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t target_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, target_at);
  WsUrl out;
  if (target_at == std::string_view::npos) {
    out.target = "/";
  } else {
    out.target = encode_target(rest.substr(target_at));
    if (out.target.front() == '?') {
      out.target.insert(out.target.begin(), '/');
    }
  }

  std::string_view host = authority;
  std::string_view port;
  // For "[::1]:443", close is 4, host is "::1" and after is ":443".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected(std::string("URL host is malformed"));
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::unexpected(std::string("URL host is malformed"));
      }
      port = after.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    return std::unexpected(std::string("URL has no host"));
  }
  // The ends_with check catches a bare trailing colon such as "h:", which would otherwise fall
  // back to 443.
  if (!port.empty() || authority.ends_with(':')) {
    // Checking the length and the digits first keeps stoul from throwing or overflowing. "0" and
    // "65536" are rejected, while "00443" passes and is stored as it stands.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0) {
      return std::unexpected(std::string("URL port is invalid"));
    }
    out.port = std::string(port);
    out.explicit_port = true;
  } else {
    // explicit_port stays false, so host_header omits the port.
    out.port = std::string(kDefaultPort);
  }
  out.host = std::string(host);
  return out;
}

}  // namespace velloquent::transcribe
