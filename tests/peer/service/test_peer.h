// A local stand-in for the recognition and polishing services: a TLS WebSocket server on 127.0.0.1
// (a free port, a fresh self-signed certificate) that follows a script and records what it receives.
// Used in-process through Peer, and as the program velloquent-test-peer by tests of other rings.
//
// Script (JSON). Either one connection script, used for every connection, or
// {"connections": [script, script, ...]} where connection i follows entry i (the last one repeats).
// A connection script:
//   {
//     "on_connect": [action, ...],                  // run right after the WebSocket handshake
//     "rules": [ {"when": trigger, "do": [action, ...]}, ... ],
//     "reject": 403,                                // optional: answer the upgrade with this status
//     "silent": "tcp",                              // optional: accept and never answer: "tcp" never
//                                                   // starts TLS, "upgrade" never answers the upgrade
//     "stop_reading_after": 2                       // optional: after this many frames (0: right after
//                                                   // the handshake) nothing more is read, and the
//                                                   // socket's receive buffer is small, so the
//                                                   // client's writes soon wait for room; actions
//                                                   // still run. Peer::resume_reading() reads on.
//   }
// {"tls_max": "1.1"} at the top of the script makes the server offer TLS 1.1 and nothing newer.
// Each rule fires at most once, the first time its trigger holds, in the order the rules are listed.
// Triggers (checked after every frame received):
//   {"request": "StartTranscription"}   the named request arrived; the name is header.event for the
//                                       recognition protocol and type for the polishing protocol
//   {"request": "audio.append", "nth": 3}  the third request of that name
//   {"audio_bytes": 8192}                audio received so far reached this many bytes (binary frames,
//                                       or the decoded audio of audio.append requests)
//   {"audio_frames": 2}                  as many audio frames (or audio.append requests)
// Actions run one after another on their own task, so a delay never stops the recording of frames:
//   {"send": <JSON value>}   a text frame holding the value in compact form
//   {"text": "raw text"}     a text frame with this text as it stands (for invalid JSON)
//   {"binary": 16}           a binary frame of that many zero bytes
//   {"ping": "payload"}      a ping frame;  {"pong": "payload"} a pong frame
//   {"close": {"code": 1000, "reason": "bye"}}  a close frame ({"close": {}} carries no code)
//   {"delay_ms": 250}        a pause
//   {"hold": true}           a pause until Peer::release_holds() (none once it was called)
//   {"drop": true}           the TCP connection is closed at once, without a close frame
// No rule for a request means silence. Records per connection: the TLS server name, the request
// target and query, every text frame, the request names, every audio frame's bytes and arrival
// time, the pong payloads received, and whether the client sent a close frame.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velloquent::testing::peer {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate (P-256) for the given names: DNS names and IP addresses.
Certificate make_self_signed_certificate(const std::vector<std::string>& dns_names = {"localhost"},
                                         const std::vector<std::string>& ip_addresses = {"127.0.0.1"});

struct ConnectionRecord {
  std::string target;                               // path and query
  std::string path;
  std::string query;                                // after "?", empty when none
  std::string server_name;                          // the TLS server name (SNI) the client sent, if any
  std::vector<std::string> header_names;            // of the upgrade request, lower case
  std::vector<std::string> texts;                   // every text frame, raw
  std::vector<std::string> request_names;           // header.event or type of each text frame ("" if none)
  std::vector<std::vector<std::uint8_t>> audio;     // each audio frame's bytes
  std::vector<std::chrono::steady_clock::time_point> audio_times;  // when each audio frame was read
  std::vector<std::string> pongs;                   // payloads of pongs received
  bool client_sent_close = false;
  bool finished = false;                            // the connection is over
  std::uint64_t audio_bytes() const;
};

nlohmann::json to_json(const ConnectionRecord& record);

class Peer {
 public:
  // Listens on 127.0.0.1 at a free port. Throws std::runtime_error on a bad script or bind failure.
  Peer(nlohmann::json script, Certificate certificate);
  ~Peer();  // stops the server and its thread
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const;
  // "127.0.0.1:port", the form of VELLOQUENT_HOST_DEFAULT.
  std::string host() const;

  std::vector<ConnectionRecord> connections() const;
  // Waits until pred holds for the records or the timeout passes.
  bool wait_for(const std::function<bool(const std::vector<ConnectionRecord>&)>& pred,
                std::chrono::milliseconds timeout) const;
  // Called (on the peer's thread) after every change of the records.
  void on_change(std::function<void()> hook);
  // Connections that stopped reading ("stop_reading_after") read on, now and from then on: they take
  // what was left waiting and see the end once the client has gone.
  void resume_reading();
  // Actions waiting at a "hold" go on, now and from then on.
  void release_holds();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velloquent::testing::peer
