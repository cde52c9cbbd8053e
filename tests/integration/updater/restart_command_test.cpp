// The restart command's refusals: while recording, with nothing held, and an install that fails
// (the held update stays for another try). The successful restart replaces the process and is
// tested with a program of its own (restart_test.cpp).
#include "audio/recorder.h"
#include "platform/fake/audio_fake.h"
#include "updater_fixture.h"

namespace velloquent::updater::test {
namespace {

// Discards every event the recorder emits, since these tests need only its recording state.
struct DroppedEvents final : audio::EventSink {
  void emit(std::string_view, std::string) override {}
};

class RestartCommand : public UpdaterTest {
 protected:
  // Any recording a test started is cancelled before the base fixture tears down.
  void TearDown() override {
    recorder_.cancel();
    UpdaterTest::TearDown();
  }
  void start_recording() {
    // Recording may start asynchronously, so the helper waits until the recorder reports it.
    recorder_.start(std::make_shared<DroppedEvents>(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return recorder_.is_recording(); }, kDeadline));
  }
  void hold_release() {
    publish("1.0.0", fake_package('h'));
    const auto result = check();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(held().has_value());
  }

  // host_ is declared before recorder_, so it is initialized first and is ready when recorder_ is
  // built from it.
  std::shared_ptr<platform::fake::FakeAudioHost> host_ = std::make_shared<platform::fake::FakeAudioHost>();
  audio::AudioRecorder recorder_{host_};
};

// The recording refusal comes first, both with and without a held update, and it leaves the held
// package in place.
TEST_F(RestartCommand, IsRefusedWhileRecordingWhetherOrNotAnUpdateIsHeld) {
  configure(config());
  start_recording();
  auto refused = restart_to_update(*app_, recorder_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Recording in progress");

  hold_release();
  refused = restart_to_update(*app_, recorder_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Recording in progress");
  EXPECT_TRUE(held().has_value());
}

TEST_F(RestartCommand, WithNothingHeldAnswersNothingAndDoesNothing) {
  auto c = config();
  c.executable = dir_.path() / "velloquent";
  write_file(c.executable, "current build");
  configure(c);
  // With nothing held, the command succeeds without touching the executable on disk.
  EXPECT_TRUE(restart_to_update(*app_, recorder_).has_value());
  EXPECT_EQ(read_file(c.executable), "current build");
  EXPECT_FALSE(held().has_value());
}

TEST_F(RestartCommand, AFailedInstallKeepsTheUpdateForAnotherTry) {
  auto c = config();  // its executable lies in a folder that does not exist
  // The test executable is larger than the fixture's package limit, so the default limit is
  // restored.
  c.limits.package_bytes = UpdaterLimits{}.package_bytes;  // room for a real executable
  configure(c);
  // The running test binary is a real executable for this machine, so only the missing folder can
  // make the install fail.
  publish("1.0.0", read_file("/proc/self/exe"));
  ASSERT_TRUE(check().has_value());
  // The second attempt fails in the same way, which shows the first failure kept the held update.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failed = restart_to_update(*app_, recorder_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("Failed to install the update: cannot create a file in ")) << failed.error();
    ASSERT_TRUE(held().has_value());
    EXPECT_EQ(held()->release.version, "1.0.0");
  }
}

TEST_F(RestartCommand, APackageThatCannotRunHereIsAnInstallError) {
  auto c = config();
  c.executable = dir_.path() / "velloquent";
  c.limits.package_bytes = UpdaterLimits{}.package_bytes;
  write_file(c.executable, "current build");
  configure(c);
  std::string other_machine = read_file("/proc/self/exe");
  // Changing one bit of byte 18 of the test's own executable produces the second case's expected
  // error.
  other_machine[18] = static_cast<char>(other_machine[18] ^ 0x40);
  struct Case {
    const char* version;
    std::string package;
    std::string error;
  } const cases[] = {
      {"1.0.0", "#!/bin/sh\necho not an executable\n", "the package is not an executable for this system"},
      {"1.0.1", other_machine, "the package's executable is built for another kind of machine"},
  };
  // Each case is published and held, then refused at install. The current file stays as it was,
  // and the failed version remains held.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.version);
    publish(k.version, k.package);
    ASSERT_TRUE(check().has_value());
    const auto failed = restart_to_update(*app_, recorder_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Failed to install the update: " + k.error);
    EXPECT_EQ(read_file(c.executable), "current build");
    EXPECT_EQ(held()->release.version, k.version);
  }
}

}  // namespace
}  // namespace velloquent::updater::test
