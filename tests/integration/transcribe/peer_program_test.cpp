// The peer as a separate program, the way tests of other rings start it: script file in, port on
// standard output, certificate and records in files, stopped by its pid.
#include <gtest/gtest.h>

#include "session_fixture.h"
#include "transcribe/oneshot.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

// Runs the peer as its own process, feeds it a rule script, points the client at the port and
// certificate the peer reports, then checks the record file it writes after one oneshot polishing
// take.
TEST_F(PeerTest, ProgramFollowsItsScriptAndWritesRecords) {
  const char* binary_dir = std::getenv("VELLOQUENT_BINARY_DIR");
  ASSERT_NE(binary_dir, nullptr);
  const std::filesystem::path program = std::filesystem::path(binary_dir) / "tests" / "peer" / "velloquent-test-peer";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;

  const auto script = home_.path() / "script.json";
  const auto cert = home_.path() / "peer-ca.pem";
  const auto records = home_.path() / "records.json";
  // The program reads its rules from this file: on audio.commit it sends one final and then
  // session.completed.
  const json rules = {{"rules",
                       {{{"when", {{"request", "audio.commit"}}},
                         {"do",
                          {{{"send", {{"type", "transcription.final"}, {"transcription", {{"text", "from the program"}}}}}},
                           {{"send", {{"type", "session.completed"}}}}}}}}}};
  testing::write_file(script, rules.dump());
  testing::Child::Options options;
  options.pipe_stdout = true;
  auto child = testing::Child::spawn({program.string(), script.string(), "--cert-out", cert.string(), "--record",
                                      records.string()},
                                     options);
  // The program prints its listening port as a line on standard output; without pipe_stdout that
  // line could not be read here.
  const auto port = child.read_stdout_line(10s);
  ASSERT_TRUE(port.has_value());
  setenv("VELLOQUENT_CA_FILE", cert.c_str(), 1);
  setenv("VELLOQUENT_HOST_DEFAULT", ("127.0.0.1:" + *port).c_str(), 1);

  Runtime runtime;
  ResultWaiter waiter;
  // The 5000 data bytes behind the 44-byte header are what the record later shows as audio frames
  // of 4096 and 904 bytes.
  transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(5000)), "en-us", "tok", waiter.callback());
  const Result result = waiter.wait();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "from the program");

  json written;
  EXPECT_TRUE(testing::wait_until(
      [&] {
        // Parsed without exceptions, so a file still being written gives a discarded value and the
        // check simply runs again until one finished connection is recorded.
        written = json::parse(testing::read_file(records), nullptr, false);
        return written.is_array() && written.size() == 1 && written[0].value("finished", false);
      },
      10s));
  EXPECT_EQ(child.stop(), 0);
  ASSERT_TRUE(written.is_array() && written.size() == 1);
  EXPECT_EQ(written[0]["query"], "dt=tok&platform=aliyun&lang=en-us");
  EXPECT_EQ(written[0]["request_names"], json({"session.create", "audio.append", "audio.append", "audio.commit"}));
  EXPECT_EQ(written[0]["audio_frame_sizes"], json({4096, 904}));
}

}  // namespace
}  // namespace velloquent::transcribe::test
