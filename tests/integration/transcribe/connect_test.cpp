// Connections that must fail: a certificate that does not verify, a refused connection, a declined
// upgrade, a peer that accepts and stays silent, a peer offering only TLS 1.1. The error text is the
// fixed message alone; the URL and token appear nowhere.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "transcribe/asr_stream.h"
#include "transcribe/awaitable.h"
#include "transcribe/oneshot.h"
#include "transcribe/polish_stream.h"
#include "transcribe/session_tasks.h"
#include "transcribe/ws_connection.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

constexpr const char* kToken = "secret-token-123";

struct Outcome {
  Result asr_stream;
  Result polish_stream;
  Result asr_oneshot;
  Result polish_oneshot;
};

// Runs the four sessions one after another. A streaming session that failed to connect has let go
// of the recorder's stream: the recorder's later chunks are refused.
Outcome run_all(Runtime& runtime, const SessionTimings& timings = {}) {
  Outcome out;
  {
    ResultWaiter w;
    auto [tx, rx] = make_pcm_channel();
    run_asr_stream_session(runtime.handle(), std::move(rx), kToken, "en-us", {}, {}, w.callback(), timings);
    out.asr_stream = w.wait();
    EXPECT_TRUE(out.asr_stream.has_value() || !tx.send(bytes_of(640)));
  }
  {
    ResultWaiter w;
    auto [tx, rx] = make_pcm_channel();
    run_polish_stream_session(runtime.handle(), std::move(rx), kToken, std::nullopt, {}, {}, w.callback(), timings);
    out.polish_stream = w.wait();
    EXPECT_TRUE(out.polish_stream.has_value() || !tx.send(bytes_of(640)));
  }
  {
    ResultWaiter w;
    transcribe_with_asr(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback(), timings);
    out.asr_oneshot = w.wait();
  }
  {
    ResultWaiter w;
    transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback(), timings);
    out.polish_oneshot = w.wait();
  }
  return out;
}

void expect_connect_failures(const Outcome& o) {
  ASSERT_FALSE(o.asr_stream.has_value());
  EXPECT_EQ(o.asr_stream.error().text(), "Failed to connect to ASR WebSocket (streaming)");
  ASSERT_FALSE(o.polish_stream.has_value());
  EXPECT_EQ(o.polish_stream.error().text(), "Failed to connect to Polish WebSocket");
  ASSERT_FALSE(o.asr_oneshot.has_value());
  EXPECT_EQ(o.asr_oneshot.error().text(), "Failed to connect to ASR WebSocket");
  ASSERT_FALSE(o.polish_oneshot.has_value());
  EXPECT_EQ(o.polish_oneshot.error().text(), "Failed to connect to Polish WebSocket");
  for (const Result* r : {&o.polish_stream, &o.asr_oneshot, &o.polish_oneshot}) {
    ASSERT_TRUE(r->error().cause().has_value());
    EXPECT_EQ(r->error().cause()->find(kToken), std::string::npos) << *r->error().cause();
  }
}

TEST_F(PeerTest, CertificateFromAnotherIssuerDoesNotVerify) {
  start_peer({{"rules", json::array()}}, peer::make_self_signed_certificate(),
             peer::make_self_signed_certificate().cert_pem);
  Runtime runtime;
  const Outcome o = run_all(runtime);
  expect_connect_failures(o);
  EXPECT_NE(o.asr_oneshot.error().cause()->find("certificate verify failed"), std::string::npos)
      << *o.asr_oneshot.error().cause();
  // The TLS handshake fails, so the peer never sees a WebSocket request.
  for (const auto& c : peer_->connections()) {
    EXPECT_TRUE(c.target.empty());
  }
}

TEST_F(PeerTest, CertificateForAnotherHostDoesNotVerify) {
  start_peer({{"rules", json::array()}}, peer::make_self_signed_certificate({"other.invalid"}, {"10.0.0.1"}));
  Runtime runtime;
  const Outcome o = run_all(runtime);
  expect_connect_failures(o);
  EXPECT_NE(o.polish_oneshot.error().cause()->find("certificate verify failed"), std::string::npos)
      << *o.polish_oneshot.error().cause();
}

TEST_F(PeerTest, DeclinedUpgradeFailsTheConnect) {
  start_peer({{"reject", 403}});
  Runtime runtime;
  expect_connect_failures(run_all(runtime));
  for (const auto& c : peer_->connections()) {
    EXPECT_EQ(c.query, std::string("dt=") + kToken + "&platform=aliyun" + (c.path == "/asr/default/ws" ? "&lang=en-us" : ""));
  }
}

TEST_F(PeerTest, NothingListeningFailsTheConnect) {
  start_peer({{"rules", json::array()}});
  const std::string closed = "127.0.0.1:" + std::to_string(testing::free_tcp_port());
  setenv("VELLOQUENT_HOST_DEFAULT", closed.c_str(), 1);
  Runtime runtime;
  expect_connect_failures(run_all(runtime));
}

TEST_F(PeerTest, GlobalRegionUsesTheGlobalHost) {
  start_peer({{"rules", {{{"when", {{"request", "audio.commit"}}},
                          {"do", {{{"send", {{"type", "transcription.final"}, {"transcription", {{"text", "g"}}}}}},
                                  {{"send", {{"type", "session.completed"}}}}}}}}}});
  // The default host leads nowhere; only the global one reaches the peer.
  setenv("VELLOQUENT_HOST_GLOBAL", peer_->host().c_str(), 1);
  const std::string closed = "127.0.0.1:" + std::to_string(testing::free_tcp_port());
  setenv("VELLOQUENT_HOST_DEFAULT", closed.c_str(), 1);
  std::filesystem::create_directories(home_.path() / ".velloquent");
  testing::write_file(home_.path() / ".velloquent" / "settings.json", R"({"server_region":"global"})");
  Runtime runtime;
  ResultWaiter w;
  transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback());
  const Result r = w.wait();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, "g");
}

// A peer that accepts and never answers, at the TCP level (no TLS) or after TLS (no upgrade answer):
// every session gives up at the connect deadline with its connect error and closes the socket.
TEST_F(PeerTest, StalledPeerMeetsTheConnectDeadline) {
  for (const char* silent : {"tcp", "upgrade"}) {
    SCOPED_TRACE(silent);
    start_peer({{"silent", silent}});
    SessionTimings timings;
    timings.connect_wait = 1000ms;
    Runtime runtime;
    const Outcome o = run_all(runtime, timings);
    expect_connect_failures(o);
    EXPECT_EQ(*o.asr_oneshot.error().cause(), "no answer within 1000 ms (connect and handshakes)");
    EXPECT_TRUE(peer_->wait_for(
        [](const auto& all) {
          return all.size() == 4 && std::all_of(all.begin(), all.end(), [](const auto& c) { return c.finished; });
        },
        10s));
  }
}

// The awaitable form the retry command uses answers a stalled peer within the default deadline.
TEST_F(PeerTest, RetryFormAnswersAStalledPeer) {
  start_peer({{"silent", "tcp"}});
  Runtime runtime;
  auto done = boost::asio::co_spawn(
      runtime.io(), async_transcribe_with_asr(wav_of(16000, bytes_of(10)), std::nullopt, kToken), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(CONNECT_WAIT + 20s), std::future_status::ready);
  const Result r = done.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Failed to connect to ASR WebSocket");
}

// A peer that offers nothing newer than TLS 1.1 is refused.
TEST_F(PeerTest, TlsOlderThanOnePointTwoIsRefused) {
  start_peer({{"tls_max", "1.1"}, {"rules", json::array()}});
  Runtime runtime;
  const Outcome o = run_all(runtime);
  expect_connect_failures(o);
  // Refused for its version, not for what else TLS 1.1 brings along (its legacy signatures).
  for (const Result* r : {&o.polish_stream, &o.asr_oneshot, &o.polish_oneshot}) {
    EXPECT_NE(r->error().cause()->find("protocol version"), std::string::npos) << *r->error().cause();
  }
  for (const auto& c : peer_->connections()) {
    EXPECT_TRUE(c.target.empty());  // no WebSocket request ever reached it
  }
}

// A host name goes out as the TLS server name and is checked against the certificate; an address is
// checked against the certificate's IP entries and sends no server name. The connection always goes
// to 127.0.0.1; only the name the client uses changes.
TEST_F(PeerTest, ServerNameIsSentAndChecked) {
  const json answer = {{"rules", {{{"when", {{"request", "audio.commit"}}},
                                   {"do", {{{"send", {{"type", "transcription.final"}, {"transcription", {{"text", "n"}}}}}},
                                           {{"send", {{"type", "session.completed"}}}}}}}}}};
  struct Case {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::string host;  // the name in the URL
    bool connects;
    std::string server_name;
  };
  const Connector to_loopback = [](Strand strand, std::string url, std::chrono::milliseconds connect_wait,
                                   std::chrono::milliseconds send_wait) {
    return WsConnection::open(std::move(strand), std::move(url), connect_wait, send_wait, "127.0.0.1");
  };
  for (const auto& c : {Case{{"speech.example"}, {}, "speech.example", true, "speech.example"},
                        Case{{"speech.example"}, {}, "127.0.0.1", false, ""},
                        Case{{}, {"127.0.0.1"}, "127.0.0.1", true, ""},
                        Case{{"other.invalid"}, {"127.0.0.1"}, "speech.example", false, "speech.example"}}) {
    start_peer(answer, peer::make_self_signed_certificate(c.dns, c.ips));
    setenv("VELLOQUENT_HOST_DEFAULT", (c.host + ":" + std::to_string(peer_->port())).c_str(), 1);
    Runtime runtime;
    ResultWaiter w;
    transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback(),
                           SessionTimings{}, to_loopback);
    const Result r = w.wait();
    EXPECT_EQ(r.has_value(), c.connects) << c.host << " " << (r ? *r : r.error().text());
    ASSERT_TRUE(peer_->wait_for([](const auto& all) { return all.size() == 1 && all[0].finished; }, 10s));
    EXPECT_EQ(peer_->connections()[0].server_name, c.server_name) << c.host;
  }
}

}  // namespace
}  // namespace velloquent::transcribe::test
