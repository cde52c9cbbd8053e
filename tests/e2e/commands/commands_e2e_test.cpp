// The command layer through the real bridge: a page of our scheme reads and saves the settings, lists,
// deletes and retries history entries (against the local service) and stores the overlay position;
// settings.json and history.db show the effects. A sandboxed subframe, an origin of its own, can
// neither call a command nor reach the system browser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "history/history.h"
#include "peer/service/test_peer.h"
#include "settings/settings.h"
#include "support/process.h"
#include "support/wav_file.h"
#include "support/x_session.h"

namespace velloquent::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One budget shared by all reads in next_line, not a limit per line.
constexpr auto kLineDeadline = std::chrono::seconds(60);

// A service script rule: when a request with this name arrives, perform these actions in order.
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}

class CommandsE2E : public ::testing::Test {
 protected:
  // One X session serves every test in the suite and is torn down after the last one.
  static void SetUpTestSuite() { session_ = new XSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  std::optional<std::string> next_line(Child& child, const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + kLineDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      // The remaining time is recomputed on each read, so skipped lines consume the same 60 s
      // budget.
      auto line = child.read_stdout_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) return std::nullopt;
      // Every line read is kept, including skipped ones, so a failure can print everything the
      // host wrote.
      seen_.push_back(*line);
      if (line->starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  static inline XSession* session_ = nullptr;
  TempDir home_;
  std::vector<std::string> seen_;
};

TEST_F(CommandsE2E, APageOfOurSchemeChangesTheSettingsAndTheHistoryAndAForeignFrameReachesNothing) {
  const auto data = home_.path() / ".velloquent";
  const auto recording = data / "audio" / "take.wav";
  std::int64_t kept_id = 0;
  {
    auto history = history::HistoryManager::open(data);
    ASSERT_TRUE(history.has_value()) << history.error();
    ASSERT_TRUE((*history)->add_entry("no recording", "official-asr", std::nullopt, std::nullopt));
    // A recording file is needed so that this entry can be retried; the entry above has no
    // recording.
    write_file(recording, wav_text(std::string(6400, '\0'), 16000));  // 16 kHz mono silence
    auto kept = (*history)->add_entry("first try", "official-polish", 200, recording.string());
    ASSERT_TRUE(kept.has_value());
    kept_id = kept->id;
  }

  // Answers a retry: StartTranscription gets TranscriptionStarted, and StopTranscription gets a
  // SentenceEnd with "Heard again." followed by TranscriptionCompleted.
  const json script = {
      {"rules",
       {on_request("StartTranscription", {{{"send", {{"event", "TranscriptionStarted"}, {"task_id", "t"}}}}}),
        on_request("StopTranscription", {{{"send", {{"event", "SentenceEnd"}, {"result", {{"result", "Heard again."}}}}}},
                                         {{"send", {{"event", "TranscriptionCompleted"}}}}})}}};
  const auto cert = peer::make_self_signed_certificate();
  peer::Peer service(script, cert);
  // The host trusts the service's self-signed certificate through the CA file named below.
  write_file(home_.path() / "ca.pem", cert.cert_pem);

  auto env = session_->environment();
  env["HOME"] = home_.path().string();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  // Both XDG data paths point at a directory that holds no URL handlers, so no system handler can
  // be found to open a link.
  env["XDG_DATA_DIRS"] = (home_.path() / "no-handlers").string();
  env["XDG_DATA_HOME"] = (home_.path() / "no-handlers").string();
  env["VELLOQUENT_CA_FILE"] = (home_.path() / "ca.pem").string();
  env["VELLOQUENT_HOST_DEFAULT"] = service.host();
  env["VELLOQUENT_ACCESS_TOKEN"] = "tok";
  const char* host_exe = std::getenv("VELLOQUENT_COMMANDS_HOST");
  ASSERT_NE(host_exe, nullptr);
  Child::Options options;
  options.env = env;
  options.pipe_stdout = true;
  options.stderr_file = home_.path() / "stderr.log";
  // The process id makes the host's identifier unique to this run.
  Child host = Child::spawn({host_exe, "com.velloquent.test.commands" + std::to_string(::getpid())}, options);

  const auto line = next_line(host, "REPORT ");
  ASSERT_TRUE(line.has_value()) << read_file(home_.path() / "stderr.log") << ::testing::PrintToString(seen_);
  // substr(7) drops the seven-character "REPORT " prefix, leaving the JSON.
  const auto report = json::parse(line->substr(7));
  EXPECT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["texts_before"].size(), 2u) << report.dump();
  EXPECT_EQ(report["retry"], "Heard again.") << report.dump();
  // A fractional id must be rejected by argument decoding, before the command runs.
  EXPECT_EQ(report["fraction_error"],
            "invalid args `id` for command `delete_history_entry`: invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(report["texts_after"], json({"Heard again."}));

  // The subframe saw no bridge and no message handler; nothing it sent reached a command.
  const auto& frame = report["frame"];
  EXPECT_EQ(frame["has_bridge"], false) << frame.dump();
  EXPECT_EQ(frame["has_handler"], false) << frame.dump();
  EXPECT_FALSE(frame.contains("parent_bridge")) << frame.dump();
  EXPECT_FALSE(frame.contains("parent_document")) << frame.dump();
  host.stop();
  for (const auto& seen : seen_) {
    // No line from the host may show the subframe reaching a command or an attempt to open a link.
    EXPECT_FALSE(seen.starts_with("FRAME_REACHED")) << seen;
    EXPECT_EQ(seen.find("Could not open"), std::string::npos) << seen;
  }

  // The effects, on disk.
  const auto stored = settings::parse_settings(read_file(data / "settings.json"));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  // The saved settings must hold the values the page wrote.
  EXPECT_EQ(stored->language, "en-us");
  EXPECT_FALSE(stored->direct_typing);
  EXPECT_EQ(stored->overlay_rx, std::optional<double>(1.0));
  EXPECT_EQ(stored->overlay_ry, std::optional<double>(0.0));
  auto history = history::HistoryManager::open(data);
  ASSERT_TRUE(history.has_value());
  const auto entries = (*history)->get_entries();
  ASSERT_TRUE(entries.has_value());
  // One entry remains: the entry without a recording was deleted, and the retried one is kept
  // under its old id.
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().id, kept_id);
  EXPECT_EQ(entries->front().text, "Heard again.");
  // The retry replaced both the text and the model of the kept entry.
  EXPECT_EQ(entries->front().model, "official-asr");
  const auto connections = service.connections();
  ASSERT_EQ(connections.size(), 1u);
  // Exactly one connection was made, and its query must carry the token from the environment and
  // the language "en-us".
  EXPECT_EQ(connections[0].query, "dt=tok&platform=aliyun&lang=en-us");
}

}  // namespace
}  // namespace velloquent::testing
