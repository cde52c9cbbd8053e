// The retry of a history entry against the local recognition and polishing service.
#include <cstdlib>

#include "command_fixture.h"
#include "peer/service/test_peer.h"
#include "support/wav_file.h"

namespace velloquent::commands::test {
namespace {

namespace peer = velloquent::testing::peer;
using shell::CommandResult;

// A peer script rule: when a request with this name arrives, the actions are carried out in the
// order given.
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
// On the commit the peer sends a polished text padded with spaces, which the tests expect trimmed,
// then ends the session.
const json kPolishAnswers = {
    {"rules",
     {on_request("audio.commit",
                 {{{"send", {{"type", "polish.result"}, {"polish", {{"polished_text", "  Polished again. "}}}}}},
                  {{"send", {{"type", "session.completed"}}}}})}}};
// Start is acknowledged, and on stop the peer sends one sentence result and then completion.
const json kAsrAnswers = {
    {"rules",
     {on_request("StartTranscription", {{{"send", {{"event", "TranscriptionStarted"}, {"task_id", "t"}}}}}),
      on_request("StopTranscription", {{{"send", {{"event", "SentenceEnd"}, {"result", {{"result", "Heard again."}}}}}},
                                       {{"send", {{"event", "TranscriptionCompleted"}}}}})}}};

// A WAV file as the recorder writes it: 16 kHz mono 16-bit, so its PCM goes out unchanged.
std::string recording_text(std::size_t pcm_bytes) {
  // Each byte is i*7+1, cut to a char, so the PCM is not all zeros and its frames differ.
  std::string pcm(pcm_bytes, '\0');
  for (std::size_t i = 0; i < pcm_bytes; ++i) pcm[i] = static_cast<char>(i * 7 + 1);
  return velloquent::testing::wav_text(pcm, 16000);
}

class RetryTest : public CommandTest {
 protected:
  // The CA file is written under the test's home so the client accepts the peer's self-signed
  // certificate; "tok" comes back in the query as dt=tok.
  void start_peer(const json& script) {
    const auto cert = peer::make_self_signed_certificate();
    peer_ = std::make_unique<peer::Peer>(script, cert);
    const auto ca = home_.dir.path() / "ca.pem";
    velloquent::testing::write_file(ca, cert.cert_pem);
    ::setenv("VELLOQUENT_CA_FILE", ca.c_str(), 1);
    ::setenv("VELLOQUENT_HOST_DEFAULT", peer_->host().c_str(), 1);
    ::setenv("VELLOQUENT_ACCESS_TOKEN", "tok", 1);
    ::unsetenv("VELLOQUENT_HOST_GLOBAL");
  }
  // Writes a recording named after its size under the data directory's audio folder and adds a
  // "first try" entry pointing at it.
  std::int64_t entry_with_recording(std::size_t pcm_bytes) {
    const auto path = data_dir() / "audio" / ("take-" + std::to_string(pcm_bytes) + ".wav");
    velloquent::testing::write_file(path, recording_text(pcm_bytes));
    auto added = history_->add_entry("first try", "official-asr", 1000, path.string());
    EXPECT_TRUE(added.has_value());
    return added->id;
  }
  // Built with json so the id is sent as an integer.
  CommandResult retry(std::int64_t id) { return invoke("retry_transcription", json{{"id", id}}.dump()); }
  // get_entry_by_id's result is unwrapped twice, and value() throws if the row is absent.
  history::HistoryEntry entry(std::int64_t id) { return history_->get_entry_by_id(id)->value(); }

  std::unique_ptr<peer::Peer> peer_;
};

// Three refusals, one per missing piece, and none reaches the peer, the events, the keyboard or
// the clipboard.
TEST_F(RetryTest, EntriesThatCannotBeRetriedAnswerWhy) {
  start_peer(kAsrAnswers);
  EXPECT_EQ(retry(424242), CommandResult(std::unexpected(std::string("Entry not found"))));
  const auto bare = history_->add_entry("no audio", "official-asr", std::nullopt, std::nullopt);
  EXPECT_EQ(retry(bare->id), CommandResult(std::unexpected(std::string("No audio file for this entry"))));
  const auto id = entry_with_recording(3200);
  // The file is deleted after the entry is recorded, so the entry points to a file that is gone
  // and the refusal comes from the failed read.
  std::filesystem::remove(*entry(id).audio_path);
  EXPECT_EQ(retry(id), CommandResult(std::unexpected(std::string("No such file or directory (os error 2)"))));
  EXPECT_EQ(entry(id).text, "first try");
  EXPECT_TRUE(peer_->connections().empty());
  EXPECT_EQ(count("history-updated"), 0);
  EXPECT_TRUE(fake_.keyboard.lines().empty());
  EXPECT_TRUE(app_.clipboard_texts().empty());
}

TEST_F(RetryTest, PolishingReplacesTheEntryAndTypesTheText) {
  start_peer(kPolishAnswers);
  auto s = settings::default_settings();
  s.polish_mode = true;
  s.language = "auto";
  s.direct_typing = true;
  save(s);
  // 9000 PCM bytes go out as frames of 4096, 4096 and 808 (2*4096 + 808), with no WAV header among
  // them.
  const auto id = entry_with_recording(9000);
  // The answer is the new text as a JSON string.
  EXPECT_EQ(retry(id), CommandResult(json("Polished again.").dump()));

  const auto updated = entry(id);
  EXPECT_EQ(updated.text, "Polished again.");
  // Polish mode also sets the model to official-polish.
  EXPECT_EQ(updated.model, "official-polish");
  EXPECT_EQ(count("history-updated"), 1);
  // "Polished again." key by key, trimmed as stored; nothing goes through the clipboard.
  EXPECT_EQ(fake_.keyboard.lines(),
            (std::vector<std::string>{"press Shift", "click char P", "release Shift", "click char o", "click char l",
                                      "click char i", "click char s", "click char h", "click char e", "click char d",
                                      "click Space", "click char a", "click char g", "click char a", "click char i",
                                      "click char n", "click char ."}));
  EXPECT_TRUE(app_.clipboard_texts().empty());

  const auto connections = peer_->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].path, "/polish-service/api/v1/realtime");
  // The language setting "auto" adds no lang parameter.
  EXPECT_EQ(connections[0].query, "dt=tok&platform=aliyun");  // no lang for "auto"
  std::vector<std::size_t> sizes;
  for (const auto& frame : connections[0].audio) sizes.push_back(frame.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 808}));
  // One audio.append per frame, between session.create and the commit.
  EXPECT_EQ(connections[0].request_names,
            (std::vector<std::string>{"session.create", "audio.append", "audio.append", "audio.append", "audio.commit"}));
}

TEST_F(RetryTest, RecognitionReplacesTheEntryAndPastesTheText) {
  start_peer(kAsrAnswers);
  auto s = settings::default_settings();
  s.polish_mode = false;
  s.language = "en-us";
  s.direct_typing = false;
  save(s);
  // The entry's model is first set to official-polish, so ending at official-asr shows that the
  // retry sets the model from the mode.
  ASSERT_TRUE(history_->update_entry(entry_with_recording(6400), "first try", "official-polish"));
  // The only entry, so front() is the one just added.
  const auto id = history_->get_entries()->front().id;
  EXPECT_EQ(retry(id), CommandResult(json("Heard again.").dump()));
  const auto updated = entry(id);
  EXPECT_EQ(updated.text, "Heard again.");
  EXPECT_EQ(updated.model, "official-asr");
  // The new text goes on the clipboard and the paste chord is sent once; nothing is typed.
  EXPECT_EQ(app_.clipboard_texts(), std::vector<std::string>{"Heard again."});
  // The paste chord is sent once: Command held around raw key 9.
  EXPECT_EQ(fake_.keyboard.lines(), (std::vector<std::string>{"press Command", "click raw 9", "release Command"}));
  EXPECT_EQ(count("history-updated"), 1);
  const auto connections = peer_->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].path, "/asr/default/ws");
  // A set language is added to the query as lang.
  EXPECT_EQ(connections[0].query, "dt=tok&platform=aliyun&lang=en-us");
}

TEST_F(RetryTest, AFailedTranscriptionLeavesTheEntry) {
  // The peer closes with code 1000 as soon as the session is created, so no result arrives.
  start_peer({{"rules", {on_request("session.create", {{{"close", {{"code", 1000}}}}})}}});
  auto s = settings::default_settings();
  s.polish_mode = true;
  save(s);
  const auto id = entry_with_recording(3200);
  const auto before = entry(id);
  EXPECT_EQ(retry(id), CommandResult(std::unexpected(std::string("Polish service returned no result"))));
  // The entry equals the copy taken before the retry, field for field.
  EXPECT_EQ(entry(id), before);
  EXPECT_EQ(count("history-updated"), 0);
  EXPECT_TRUE(app_.clipboard_texts().empty());
  EXPECT_TRUE(fake_.keyboard.lines().empty());
}

}  // namespace
}  // namespace velloquent::commands::test
