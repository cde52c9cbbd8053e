// Whole takes through the real streaming sessions against the local service over TLS, with the real
// history store; windows, keyboard and clipboard stay doubles.
#include <gtest/gtest.h>

#include "dictation/session_binding.h"
#include "history/history.h"
#include "peer/service/test_peer.h"
#include "take_fixture.h"

namespace velloquent::dictation::harness {
namespace {

namespace peer = velloquent::testing::peer;
using nlohmann::json;
using velloquent::testing::wait_until;

// Builds the event the service sends for a finished sentence, with the text nested under
// result.result.
json sentence(const std::string& text) { return {{"event", "SentenceEnd"}, {"result", {{"result", text}}}}; }
const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
const json kCompleted = {{"event", "TranscriptionCompleted"}};
// A script rule: when the client sends a request with this name, the service performs the listed
// actions in order.
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
// A script rule that fires once the service has received n audio frames, so a final can arrive
// while the key is still held.
json on_frames(int n, json actions) { return {{"when", {{"audio_frames", n}}}, {"do", std::move(actions)}}; }

class PeerTakeTest : public TakeTest {
 protected:
  // Besides the session binding, opens a real history store under the test's home and registers it
  // with the app state, so takes are stored there.
  void bind(Services& services) override {
    bind_session_and_history(*app_, services);
    auto history = history::HistoryManager::open(home_.path() / ".velloquent");
    ASSERT_TRUE(history) << history.error();
    history_ = *history;
    app_->state().manage(history_);
  }

  // Must run before the press: the client reads its CA file, host and token from these variables,
  // and the self-signed certificate is trusted only through the written CA file.
  void start_peer(const json& script) {
    const auto cert = peer::make_self_signed_certificate();
    peer_ = std::make_unique<peer::Peer>(script, cert);
    const auto ca = home_.path() / "ca.pem";
    velloquent::testing::write_file(ca, cert.cert_pem);
    ::setenv("VELLOQUENT_CA_FILE", ca.c_str(), 1);
    ::setenv("VELLOQUENT_HOST_DEFAULT", peer_->host().c_str(), 1);
    ::setenv("VELLOQUENT_ACCESS_TOKEN", "peer-token", 1);
    ::unsetenv("VELLOQUENT_HOST_GLOBAL");
  }

  std::shared_ptr<history::HistoryManager> history_;
  std::unique_ptr<peer::Peer> peer_;
};

// The sentence is sent after the first audio frame, so delivery is awaited before the release.
TEST_F(PeerTakeTest, FinalDuringTheTakeIsDeliveredAndStored) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_frames(1, {{{"send", sentence("Hello there.")}}}),
                on_request("StopTranscription", {{{"send", kCompleted}}})}}});
  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == 1; }, 20s));
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_history_updated(1, 30s));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Hello there."}));
  auto entries = history_->get_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].text, "Hello there.");
  EXPECT_EQ((*entries)[0].model, "official-asr");
  // Integer arithmetic: 20480 * 1000 / 48000 truncates 426.66 to 426.
  EXPECT_EQ((*entries)[0].duration_ms, std::optional<std::int64_t>(20480 * 1000 / 48000));
  const auto connections = peer_->connections();
  ASSERT_EQ(connections.size(), 1u);
  // The access token set in start_peer must reach the service in the connection's query.
  EXPECT_NE(connections[0].query.find("dt=peer-token"), std::string::npos);
  EXPECT_GT(connections[0].audio_bytes(), 0u);
}

// The first connection is refused with 403 and the second follows the rules; its sentence comes
// only at the stop.
TEST_F(PeerTakeTest, RefusedConnectionReportsTheErrorAndTheNextTakeWorks) {
  start_peer({{"connections",
               {{{"reject", 403}},
                {{"rules",
                  {on_request("StartTranscription", {{{"send", kStarted}}}),
                   on_request("StopTranscription", {{{"send", sentence("Second.")}}, {{"send", kCompleted}}})}}}}}});
  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return recorder_->is_recording(); }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_history_updated(1, 30s));
  ASSERT_TRUE(wait_idle());
  // The refused take reports exactly one error event.
  EXPECT_EQ(app_->count("transcription-error"), 1);

  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return recorder_->is_recording(); }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_history_updated(2, 30s));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Second."}));
  auto entries = history_->get_entries();
  ASSERT_TRUE(entries);
  // Only the second take's text is stored; the refused take leaves no entry.
  ASSERT_EQ(entries->size(), 1u);
}

}  // namespace
}  // namespace velloquent::dictation::harness
