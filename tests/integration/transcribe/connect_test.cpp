// Connections that must fail: a certificate that does not verify, a refused connection, a declined
// upgrade. The error text is the fixed message alone; the URL and token appear nowhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include "session_fixture.h"
#include "transcribe/asr_stream.h"
#include "transcribe/oneshot.h"
#include "transcribe/polish_stream.h"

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

Outcome run_all(Runtime& runtime) {
  Outcome out;
  {
    ResultWaiter w;
    auto [tx, rx] = make_pcm_channel();
    run_asr_stream_session(runtime.handle(), std::move(rx), kToken, "en-us", {}, {}, w.callback());
    out.asr_stream = w.wait();
  }
  {
    ResultWaiter w;
    auto [tx, rx] = make_pcm_channel();
    run_polish_stream_session(runtime.handle(), std::move(rx), kToken, std::nullopt, {}, {}, w.callback());
    out.polish_stream = w.wait();
  }
  {
    ResultWaiter w;
    transcribe_with_asr(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback());
    out.asr_oneshot = w.wait();
  }
  {
    ResultWaiter w;
    transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback());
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

// A host name goes out as the TLS server name and is checked against the certificate; an address is
// checked against the certificate's IP entries and sends no server name.
TEST_F(PeerTest, ServerNameIsSentAndChecked) {
  // Only when localhost means 127.0.0.1 alone, so that no traffic leaves that address.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &found), 0);
  bool only_v4_loopback = true;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    only_v4_loopback = only_v4_loopback && a->ai_family == AF_INET &&
                       reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  freeaddrinfo(found);
  if (!only_v4_loopback) {
    GTEST_SKIP() << "localhost resolves to more than 127.0.0.1 here";
  }
  const json answer = {{"rules", {{{"when", {{"request", "audio.commit"}}},
                                   {"do", {{{"send", {{"type", "transcription.final"}, {"transcription", {{"text", "n"}}}}}},
                                           {{"send", {{"type", "session.completed"}}}}}}}}}};
  struct Case {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    std::string host;  // without port
    bool connects;
    std::string server_name;
  };
  for (const auto& c : {Case{{"localhost"}, {}, "localhost", true, "localhost"},
                        Case{{"localhost"}, {}, "127.0.0.1", false, ""},
                        Case{{}, {"127.0.0.1"}, "127.0.0.1", true, ""},
                        Case{{"other.invalid"}, {"127.0.0.1"}, "localhost", false, "localhost"}}) {
    start_peer(answer, peer::make_self_signed_certificate(c.dns, c.ips));
    setenv("VELLOQUENT_HOST_DEFAULT", (c.host + ":" + std::to_string(peer_->port())).c_str(), 1);
    Runtime runtime;
    ResultWaiter w;
    transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, kToken, w.callback());
    const Result r = w.wait();
    EXPECT_EQ(r.has_value(), c.connects) << c.host << " " << (r ? *r : r.error().text());
    ASSERT_TRUE(peer_->wait_for([](const auto& all) { return all.size() == 1 && all[0].finished; }, 10s));
    EXPECT_EQ(peer_->connections()[0].server_name, c.server_name) << c.host;
  }
}

}  // namespace
}  // namespace velloquent::transcribe::test
