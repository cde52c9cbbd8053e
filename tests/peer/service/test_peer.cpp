// The scripted TLS WebSocket server. One io_context thread; each connection has a reader task that
// records frames and fires rules, and an actor task that runs the fired actions in order.
#include "peer/service/test_peer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace velloquent::testing::peer {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Adds up the sizes of all audio frames, so an empty record gives 0; frames of 3200 and 1600 bytes
// give 4800.
std::uint64_t ConnectionRecord::audio_bytes() const {
  std::uint64_t total = 0;
  for (const auto& frame : audio) {
    total += frame.size();
  }
  return total;
}

// Writes each audio frame's size rather than its bytes and leaves out audio_times; frames of 3200
// and 1600 bytes appear as audio_frame_sizes [3200, 1600] with audio_bytes 4800.
nlohmann::json to_json(const ConnectionRecord& record) {
  nlohmann::json frames = nlohmann::json::array();
  for (const auto& frame : record.audio) {
    frames.push_back(frame.size());
  }
  return {{"target", record.target},
          {"path", record.path},
          {"query", record.query},
          {"server_name", record.server_name},
          {"header_names", record.header_names},
          {"texts", record.texts},
          {"request_names", record.request_names},
          {"audio_frame_sizes", frames},
          {"audio_bytes", record.audio_bytes()},
          {"pongs", record.pongs},
          {"client_sent_close", record.client_sent_close},
          {"finished", record.finished}};
}

namespace {

// The kind picks which count in the record is compared with count; name is read only for Request
// triggers.
struct Trigger {
  enum class Kind { Request, AudioBytes, AudioFrames } kind = Kind::Request;
  std::string name;
  std::uint64_t count = 1;  // nth request, or the byte / frame threshold
};

// The actions have already passed validate_actions and are copied into the connection's pending
// queue when the trigger first holds.
struct Rule {
  Trigger when;
  nlohmann::json actions;
};

// Parsed form of one connection's entry; the defaults mean no on_connect actions, no rules, no
// reject, not silent, and reading never stops.
struct ConnectionScript {
  nlohmann::json on_connect = nlohmann::json::array();
  std::vector<Rule> rules;
  std::optional<unsigned> reject;
  std::string silent;  // "tcp": never starts TLS; "upgrade": never answers the upgrade request
  std::optional<std::uint64_t> stop_reading_after;  // frames read before the reading stops
};

// The receive buffer of a connection that stops reading (the kernel doubles it and keeps a floor),
// and of one that reads on again.
constexpr int kStalledReceiveBuffer = 4096;
// The resumed size also serves as the TCP window clamp in resume_reading().
constexpr int kResumedReceiveBuffer = 1 << 20;

// Every script error becomes a std::runtime_error prefixed "peer script: ", which the Peer
// constructor lets through to its caller.
void require(bool ok, const std::string& what) {
  if (!ok) {
    throw std::runtime_error("peer script: " + what);
  }
}

// Checks only the shape and the kind of each action; argument values are read later, by the actor.
void validate_actions(const nlohmann::json& actions) {
  require(actions.is_array(), "actions must be an array");
  static const std::vector<std::string> kKinds = {"send", "text", "binary", "ping", "pong",
                                                  "close", "delay_ms", "hold", "drop"};
  for (const auto& action : actions) {
    // Exactly one key per action, so that begin().key() names the kind; {"send": 1, "text": "x"}
    // is refused here.
    require(action.is_object() && action.size() == 1, "an action is an object with one key");
    const std::string& kind = action.begin().key();
    require(std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end(), "unknown action " + kind);
  }
}

// Called by the constructor on every entry before the server listens, and again by script_for for
// each connection.
ConnectionScript parse_connection_script(const nlohmann::json& script) {
  require(script.is_object(), "a connection script is an object");
  ConnectionScript out;
  if (script.contains("on_connect")) {
    validate_actions(script["on_connect"]);
    out.on_connect = script["on_connect"];
  }
  if (script.contains("reject")) {
    // Only positive integers pass; the value later becomes the HTTP status of the rejection.
    require(script["reject"].is_number_integer() && script["reject"].get<int>() > 0, "reject is a status code");
    out.reject = script["reject"].get<unsigned>();
  }
  if (script.contains("silent")) {
    require(script["silent"] == "tcp" || script["silent"] == "upgrade", "silent is \"tcp\" or \"upgrade\"");
    out.silent = script["silent"].get<std::string>();
  }
  if (script.contains("stop_reading_after")) {
    // The sign is checked as a long long before the value is read as unsigned; 0 stalls the reader
    // before its first frame.
    require(script["stop_reading_after"].is_number_integer() && script["stop_reading_after"].get<long long>() >= 0,
            "stop_reading_after is a frame count");
    out.stop_reading_after = script["stop_reading_after"].get<std::uint64_t>();
  }
  if (script.contains("rules")) {
    require(script["rules"].is_array(), "rules must be an array");
    for (const auto& rule : script["rules"]) {
      require(rule.is_object() && rule.contains("when") && rule.contains("do"), "a rule has when and do");
      const auto& when = rule["when"];
      Rule r;
      // The keys are tried in this order, so a "when" holding both "request" and "audio_bytes"
      // becomes a request trigger.
      if (when.contains("request")) {
        r.when.kind = Trigger::Kind::Request;
        r.when.name = when["request"].get<std::string>();
        // Without "nth" the count is 1, so the trigger holds at the first request of that name.
        r.when.count = when.value("nth", 1u);
      } else if (when.contains("audio_bytes")) {
        r.when.kind = Trigger::Kind::AudioBytes;
        r.when.count = when["audio_bytes"].get<std::uint64_t>();
      } else if (when.contains("audio_frames")) {
        r.when.kind = Trigger::Kind::AudioFrames;
        r.when.count = when["audio_frames"].get<std::uint64_t>();
      } else {
        // Always throws here, so a rule whose "when" holds none of the three keys is refused.
        require(false, "unknown trigger");
      }
      validate_actions(rule["do"]);
      r.actions = rule["do"];
      out.rules.push_back(std::move(r));
    }
  }
  return out;
}

// header.event is preferred to type: {"header": {"event": "StartTranscription"}, "type": "x"}
// gives "StartTranscription". A non-object, or one with neither key, gives "".
std::string request_name(const nlohmann::json& message) {
  if (message.is_object()) {
    if (auto h = message.find("header"); h != message.end() && h->is_object()) {
      if (auto e = h->find("event"); e != h->end() && e->is_string()) {
        return e->get<std::string>();
      }
    }
    if (auto t = message.find("type"); t != message.end() && t->is_string()) {
      return t->get<std::string>();
    }
  }
  return {};
}

// Decoded data is never longer than its text, so a buffer of text.size() bytes is enough and is
// cut to the decoded size. With no characters to ignore, any whitespace fails the decode and gives
// nullopt. "AAEC" decodes to the three bytes 0, 1, 2.
std::optional<std::vector<std::uint8_t>> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t size = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Shared through shared_ptr by serve (the reader) and actor, so it lives as long as either task.
// All of its timers use the stream's executor and therefore run on the peer's single thread.
struct Connection {
  Connection(tcp::socket socket, ssl::context& tls, ConnectionScript s, std::size_t i)
      : ws(std::move(socket), tls), wake(ws.get_executor()), resume(ws.get_executor()), held(ws.get_executor()), script(std::move(s)), index(i) {
    // One flag per rule, in the order the rules are listed, so a rule fires at most once.
    fired.assign(script.rules.size(), false);
  }
  Ws ws;
  asio::steady_timer wake;
  asio::steady_timer resume;  // a stalled reader waits on it until resume_reading()
  asio::steady_timer held;    // a "hold" action waits on it until release_holds()
  ConnectionScript script;
  std::vector<bool> fired;
  std::deque<nlohmann::json> pending;  // actions to run
  // Position of this connection's entry in Impl::records.
  std::size_t index;
  // Set by finish; the actor sees it at its next turn and returns, leaving any queued actions
  // unrun.
  bool done = false;
  // Set before our close frame goes out, so that the control callback does not count the client's
  // answer to it as a close sent by the client.
  bool peer_sent_close = false;
};

// mutex guards records and hook, which other threads read; the fields after them are used only on
// the io thread, so they need no lock.
struct Peer::Impl {
  // Optional so that the destructor can destroy the io_context at a chosen point, after the thread
  // has been joined.
  std::optional<asio::io_context> io;
  ssl::context tls{ssl::context::tls_server};
  std::unique_ptr<tcp::acceptor> acceptor;
  nlohmann::json script;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ConnectionRecord> records;
  // Copied under the lock and called outside it, so a hook that calls connections() (as the
  // program's save does) can take the mutex again.
  std::function<void()> hook;

  // On the peer's thread only.
  bool reading_resumed = false;
  // Weak references, so a connection that has already ended is skipped rather than kept alive.
  std::vector<std::weak_ptr<Connection>> stalled;
  bool holds_released = false;
  std::vector<std::weak_ptr<Connection>> holding;

  // The index is clamped to the last entry: with two entries, connection 5 follows entry 1. The
  // constructor has already refused an empty list, so size() - 1 does not wrap.
  ConnectionScript script_for(std::size_t index) const {
    if (script.is_object() && script.contains("connections")) {
      const auto& list = script["connections"];
      return parse_connection_script(list[std::min(index, list.size() - 1)]);
    }
    return parse_connection_script(script);
  }

  // The hook runs on the calling thread, the io thread, after waiters in wait_for have been
  // notified.
  template <class F>
  void update(std::size_t index, F&& change) {
    std::function<void()> h;
    {
      std::lock_guard lock(mutex);
      change(records[index]);
      h = hook;
    }
    changed.notify_all();
    if (h) {
      h();
    }
  }

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  asio::awaitable<void> actor(std::shared_ptr<Connection> c);
  void fire_rules(Connection& c);
};

// Reads a copy of the record so that no lock is held while the triggers are checked. Rules are
// tried in the order they are listed, and the actions of each rule that fires go onto pending in
// order.
void Peer::Impl::fire_rules(Connection& c) {
  ConnectionRecord snapshot;
  {
    std::lock_guard lock(mutex);
    snapshot = records[c.index];
  }
  for (std::size_t i = 0; i < c.script.rules.size(); ++i) {
    if (c.fired[i]) {
      continue;
    }
    const Trigger& t = c.script.rules[i].when;
    bool holds = false;
    switch (t.kind) {
      case Trigger::Kind::Request:
        // Counts every matching name received so far: with nth 3, the trigger holds once three
        // "audio.append" names are in the record.
        holds = static_cast<std::uint64_t>(std::count(snapshot.request_names.begin(), snapshot.request_names.end(),
                                                      t.name)) >= t.count;
        break;
      case Trigger::Kind::AudioBytes:
        holds = snapshot.audio_bytes() >= t.count;
        break;
      case Trigger::Kind::AudioFrames:
        holds = snapshot.audio.size() >= t.count;
        break;
    }
    if (holds) {
      c.fired[i] = true;
      for (const auto& action : c.script.rules[i].actions) {
        c.pending.push_back(action);
      }
    }
  }
  // Cancelled even when nothing fired; the actor then finds pending empty and waits again.
  c.wake.cancel();
}

// Runs one action at a time until done is set. With nothing queued it waits on wake, which only a
// cancel from fire_rules or finish ends. Write and timer errors land in ec and are ignored, so the
// next action still runs.
asio::awaitable<void> Peer::Impl::actor(std::shared_ptr<Connection> c) {
  for (;;) {
    if (c->done) {
      co_return;
    }
    if (c->pending.empty()) {
      // time_point::max means the wait never expires by itself.
      c->wake.expires_at(asio::steady_timer::time_point::max());
      error_code ignored;
      co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    nlohmann::json action = std::move(c->pending.front());
    c->pending.pop_front();
    const std::string kind = action.begin().key();
    const nlohmann::json& arg = action.begin().value();
    error_code ec;
    if (kind == "send" || kind == "text") {
      // "send" sends the value in compact form via dump(); "text" sends the string exactly as
      // given.
      std::string text = kind == "send" ? arg.dump() : arg.get<std::string>();
      // The stream keeps the last message type, so the type is set before every write.
      c->ws.text(true);
      co_await c->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    } else if (kind == "binary") {
      // A frame of that many zero bytes: {"binary": 16} writes 16 zeros.
      std::vector<std::uint8_t> bytes(arg.get<std::size_t>(), 0);
      c->ws.binary(true);
      co_await c->ws.async_write(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    } else if (kind == "ping") {
      co_await c->ws.async_ping(websocket::ping_data(arg.get<std::string>()),
                                asio::redirect_error(asio::use_awaitable, ec));
    } else if (kind == "pong") {
      co_await c->ws.async_pong(websocket::ping_data(arg.get<std::string>()),
                                asio::redirect_error(asio::use_awaitable, ec));
    } else if (kind == "close") {
      // A default close_reason has no code, so {"close": {}} sends a close frame without one.
      websocket::close_reason reason;
      if (arg.is_object() && arg.contains("code")) {
        reason.code = arg["code"].get<std::uint16_t>();
        reason.reason = arg.value("reason", std::string());
      }
      c->peer_sent_close = true;
      co_await c->ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
    } else if (kind == "delay_ms") {
      // A local timer, so only this actor waits; the reader goes on recording frames.
      asio::steady_timer timer(c->ws.get_executor(), std::chrono::milliseconds(arg.get<long>()));
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    } else if (kind == "hold") {
      // Once release_holds() has run, a hold is skipped; before that, the connection registers
      // itself so release_holds() can cancel its timer.
      if (!holds_released) {
        holding.push_back(c);
        c->held.expires_at(asio::steady_timer::time_point::max());
        co_await c->held.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    } else if (kind == "drop") {
      // Closing the TCP socket makes the reader's pending read fail, which ends serve's loop and
      // calls finish.
      beast::get_lowest_layer(c->ws).socket().close(ec);
    }
  }
}

// Takes the next slot in records under the lock, so index stays valid for the life of the
// connection. Then it goes through the TLS handshake, the HTTP upgrade request, the upgrade (or a
// silent hold or a rejection), and the frame loop. Every path out calls finish.
asio::awaitable<void> Peer::Impl::serve(tcp::socket socket) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex);
    index = records.size();
    records.emplace_back();
  }
  auto c = std::make_shared<Connection>(std::move(socket), tls, script_for(index), index);
  // Set before anything is read, so the small window is in place from the start; a failure to set
  // it is ignored.
  if (c->script.stop_reading_after) {
    error_code ignored;
    beast::get_lowest_layer(c->ws).socket().set_option(asio::socket_base::receive_buffer_size(kStalledReceiveBuffer),
                                                       ignored);
  }
  // Marks done and wakes the actor so that it returns, then records the end.
  auto finish = [&] {
    c->done = true;
    c->wake.cancel();
    update(index, [](ConnectionRecord& r) { r.finished = true; });
  };
  error_code ec;
  // A silent peer holds the connection and reads (and discards) until the client goes away.
  auto hold = [&](auto& stream) -> asio::awaitable<void> {
    std::array<char, 4096> sink{};
    // Reads until an error, such as the end of the stream once the client has closed.
    for (error_code read_ec; !read_ec;) {
      co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, read_ec));
    }
  };
  if (c->script.silent == "tcp") {
    co_await hold(beast::get_lowest_layer(c->ws).socket());
    finish();
    co_return;
  }
  co_await c->ws.next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  // The client's hello has been read even when the handshake then failed.
  if (const char* sni = SSL_get_servername(c->ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
    update(index, [&](ConnectionRecord& r) { r.server_name = sni; });
  }
  if (ec) {
    finish();
    co_return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(c->ws.next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    finish();
    co_return;
  }
  // Splits the target at its first '?': "/v1/ws?lang=en" gives path "/v1/ws" and query "lang=en";
  // without '?', query stays empty. Header names are stored in lower case.
  update(index, [&](ConnectionRecord& r) {
    r.target = std::string(request.target());
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
    for (const auto& field : request) {
      std::string n(field.name_string());
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return std::tolower(ch); });
      r.header_names.push_back(n);
    }
  });
  if (c->script.silent == "upgrade") {
    co_await hold(c->ws.next_layer());
    finish();
    co_return;
  }
  if (c->script.reject) {
    // Answers in the request's own HTTP version; prepare_payload sets the body length for
    // "rejected".
    http::response<http::string_body> response{static_cast<http::status>(*c->script.reject), request.version()};
    response.body() = "rejected";
    response.prepare_payload();
    co_await http::async_write(c->ws.next_layer(), response, asio::redirect_error(asio::use_awaitable, ec));
    finish();
    co_return;
  }
  // With automatic fragmentation off, each message leaves as a single frame.
  c->ws.auto_fragment(false);
  // A raw pointer, so that the callback stored in the stream does not hold its own Connection
  // alive.
  c->ws.control_callback([this, c_raw = c.get(), index](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) {
      update(index, [&](ConnectionRecord& r) { r.pongs.emplace_back(payload); });
    } else if (kind == websocket::frame_type::close && !c_raw->peer_sent_close) {
      update(index, [](ConnectionRecord& r) { r.client_sent_close = true; });
    }
  });
  co_await c->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    finish();
    co_return;
  }
  // Queued before the actor starts and before the first fire_rules call, so these actions run
  // ahead of any rule's.
  for (const auto& action : c->script.on_connect) {
    c->pending.push_back(action);
  }
  asio::co_spawn(c->ws.get_executor(), actor(c), asio::detached);
  // Checked once before any frame arrives, so a trigger with a count of 0 (for example
  // {"audio_bytes": 0}) fires right after the handshake.
  fire_rules(*c);

  for (std::uint64_t frames = 0;; ++frames) {
    // Stops when frames equals the limit: with 2, two frames are read and the third read waits.
    // frames keeps counting after a resume, so it never stalls twice, and once reading_resumed is
    // set it never stalls at all.
    if (c->script.stop_reading_after && frames == *c->script.stop_reading_after && !reading_resumed) {
      stalled.push_back(c);
      c->resume.expires_at(asio::steady_timer::time_point::max());
      co_await c->resume.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    beast::flat_buffer frame;
    co_await c->ws.async_read(frame, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      break;
    }
    // Taken right after the read, before any parsing or decoding.
    const auto arrived = std::chrono::steady_clock::now();
    std::string data = beast::buffers_to_string(frame.data());
    if (c->ws.got_text()) {
      const auto message = nlohmann::json::parse(data, nullptr, false);
      const std::string name = message.is_discarded() ? std::string() : request_name(message);
      std::optional<std::vector<std::uint8_t>> audio;
      // Only an audio.append with a string "audio" that decodes counts as audio; invalid base64
      // still records the text and its name, but no audio frame.
      if (name == "audio.append" && message.contains("audio") && message["audio"].is_string()) {
        audio = base64_decode(message["audio"].get<std::string>());
      }
      update(index, [&](ConnectionRecord& r) {
        r.texts.push_back(data);
        r.request_names.push_back(name);
        if (audio) {
          r.audio.push_back(std::move(*audio));
          r.audio_times.push_back(arrived);
        }
      });
    } else {
      // Every binary frame counts as one audio frame.
      update(index, [&](ConnectionRecord& r) {
        r.audio.emplace_back(data.begin(), data.end());
        r.audio_times.push_back(arrived);
      });
    }
    // Triggers are checked again after every frame, text or binary.
    fire_rules(*c);
  }
  finish();
}

// Ends at the first accept error; until then each accepted socket gets its own serve task.
asio::awaitable<void> Peer::Impl::accept_loop() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      co_return;
    }
    socket.set_option(tcp::no_delay(true), ec);  // replies leave at once, as a real service's do
    asio::co_spawn(*io, serve(std::move(socket)), asio::detached);
  }
}

Peer::Peer(nlohmann::json script, Certificate certificate) : impl_(std::make_shared<Impl>()) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium init failed");
  }
  impl_->script = std::move(script);
  if (impl_->script.is_object() && impl_->script.contains("connections")) {
    require(impl_->script["connections"].is_array() && !impl_->script["connections"].empty(),
            "connections must be a non-empty array");
    for (const auto& s : impl_->script["connections"]) {
      (void)parse_connection_script(s);
    }
  } else {
    (void)parse_connection_script(impl_->script);
  }
  // {"tls_max": "1.1"} at the top of the script: the server offers TLS 1.1 and nothing newer.
  if (impl_->script.is_object() && impl_->script.contains("tls_max")) {
    require(impl_->script["tls_max"] == "1.1", "tls_max is \"1.1\"");
    SSL_CTX* native = impl_->tls.native_handle();
    // Security level 0, in the context and in the cipher string, lets OpenSSL accept TLS 1.0 and
    // 1.1 and their ciphers, which higher levels refuse.
    SSL_CTX_set_security_level(native, 0);
    SSL_CTX_set_min_proto_version(native, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
  }
  impl_->tls.use_certificate_chain(asio::buffer(certificate.cert_pem));
  impl_->tls.use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
  // A concurrency hint of 1, matching the single thread that runs it.
  impl_->io.emplace(1);
  impl_->acceptor = std::make_unique<tcp::acceptor>(*impl_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(*impl_->io, impl_->accept_loop(), asio::detached);
  // A raw Impl pointer is enough, because the destructor joins the thread before impl_ goes away.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io->run(); });
}

// Stopping and joining first ensures no handler is running while the acceptor and the io_context
// are destroyed.
Peer::~Peer() {
  impl_->io->stop();
  impl_->thread.join();
  impl_->acceptor.reset();
  impl_->io.reset();  // destroys the suspended tasks while everything they use still exists
}

int Peer::port() const { return impl_->port; }

std::string Peer::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }

// Returns a copy made under the lock, so the caller can read it while connections carry on.
std::vector<ConnectionRecord> Peer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// The predicate runs with the mutex held, so it must not call connections() or any other method
// that takes the lock. The result is the predicate's value at wake-up or timeout.
bool Peer::wait_for(const std::function<bool(const std::vector<ConnectionRecord>&)>& pred,
                    std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return pred(impl_->records); });
}

// Posted to the io thread, the only thread that touches stalled and reading_resumed; the call
// returns before the work runs.
void Peer::resume_reading() {
  asio::post(*impl_->io, [impl = impl_.get()] {
    impl->reading_resumed = true;
    for (const auto& weak : impl->stalled) {
      if (auto c = weak.lock()) {
        // Room again, so that the client's kernel hears of it at once and sends what it holds.
        error_code ignored;
        auto& socket = beast::get_lowest_layer(c->ws).socket();
        socket.set_option(asio::socket_base::receive_buffer_size(kResumedReceiveBuffer), ignored);
        // A larger buffer alone leaves the advertised window as small as the stalled one: the client's
        // kernel would hand over what it holds a few kilobytes at a time (about 100 s for the 4 MB a
        // send buffer can hold). Raising the window's clamp opens it at once.
        const int clamp = kResumedReceiveBuffer;
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof clamp);
        // Cancelling the timer ends the stalled wait; the read that follows overwrites ec, so the
        // cancel error has no effect.
        c->resume.cancel();
      }
    }
    // reading_resumed stays set, so connections that reach their limit later do not stall.
    impl->stalled.clear();
  });
}

// Posted to the io thread for the same reason as resume_reading(); holds_released makes later
// holds pass at once.
void Peer::release_holds() {
  asio::post(*impl_->io, [impl = impl_.get()] {
    impl->holds_released = true;
    for (const auto& weak : impl->holding) {
      if (auto c = weak.lock()) c->held.cancel();
    }
    impl->holding.clear();
  });
}

// update() copies the hook before calling it, so a change made here may still let one call of the
// previous hook run.
void Peer::on_change(std::function<void()> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

}  // namespace velloquent::testing::peer
