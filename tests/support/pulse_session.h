// Test support: a private PulseAudio daemon for one test program, with a silent null sink as the
// default output and a pipe source as the default microphone, which the test feeds with 48 kHz mono
// 16-bit samples. Started on construction, stopped by pid on stop() or destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {

class PulseSession {
 public:
  static constexpr const char* kSinkName = "velloquent_null";
  static constexpr const char* kSourceName = "velloquent_mic";
  static constexpr std::uint32_t kSourceRate = 48000;

  // Starts the daemon and waits until it answers with both devices as defaults; throws otherwise.
  // The daemon also ends when the thread that started it ends (or the program crashes), so start it
  // on a thread that outlives its use, such as the main thread.
  PulseSession();
  ~PulseSession();
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // The address for PULSE_SERVER ("unix:/.../native").
  const std::string& server() const { return server_; }
  // The named pipe behind the default source: s16le, 48 kHz, mono.
  const std::filesystem::path& source_pipe() const { return pipe_; }
  // The monitor of the null sink, to record what was played. While nothing plays into the sink its
  // first data comes only 1-2 s after a recording opens (about 2 s of a 4 s recording arrive): start
  // the recording and wait until it delivers before playing what it should hear. The source pipe has
  // no such gap: what is fed waits in the pipe until the recording reads it.
  std::string sink_monitor() const { return std::string(kSinkName) + ".monitor"; }
  // PULSE_SERVER for children; export_to_environment sets it in this process.
  std::map<std::string, std::string> environment() const { return {{"PULSE_SERVER", server_}}; }
  void export_to_environment() const;

  // Writes samples into the source pipe at the pace of a real microphone (blocks until done).
  // Returns false when the pipe cannot be written.
  bool feed_source(std::span<const std::int16_t> samples) const;

  // Stops the daemon (by its pid); idempotent.
  void stop();
  // Starts the daemon again at the same address, with the same devices (a sound server that was
  // stopped and comes back); throws when it does not come up.
  void restart();
  bool running();
  // Freezes the daemon (SIGSTOP to its pid) so that it answers nobody until resume(): a sound server
  // that is slow to open a device.
  void pause();
  void resume();

  // The daemon's log, for failure messages.
  std::string log() const;

 private:
  void start();

  TempDir dir_;
  Child daemon_;
  std::string server_;
  std::filesystem::path pipe_;
};

// Speech from espeak-ng converted by sox to 48 kHz mono 16-bit samples; throws when either fails.
std::vector<std::int16_t> speech_samples_48k(const std::string& text, const std::filesystem::path& scratch);

}  // namespace velloquent::testing
