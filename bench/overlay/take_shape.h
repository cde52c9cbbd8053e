// What a take sends its overlay, as a timeline from the moment the overlay's page has loaded: the
// recorder's "audio-level" events while the key is held, the session's interim texts meanwhile,
// "transcribing" at the release, then the final text. The take's end (the history entry, the close
// and "history-updated") follows the last step.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace velloquent::bench {

// The recorder sends one level for every 512 samples (the level window) of a 48 kHz device, whose
// 10 ms fragments are shorter than that window: one event every 512 / 48000 s.
inline constexpr double kDeviceRate = 48000;
inline constexpr double kLevelWindow = 512;
inline constexpr std::chrono::microseconds kLevelInterval{static_cast<long>(kLevelWindow / kDeviceRate * 1e6)};
// How long the key is held, and how often the recognition service sends a longer partial text.
inline constexpr std::chrono::milliseconds kHold{1800};
inline constexpr std::chrono::milliseconds kInterimInterval{200};
// From the release to the final text (the session's second phase), and from the final to the end.
inline constexpr std::chrono::milliseconds kFinalAfterRelease{250};
inline constexpr std::chrono::milliseconds kEndAfterFinal{50};

inline constexpr const char* kWords[] = {"So", "the", "plan", "for", "today", "is", "to", "finish",
                                         "the", "report", "and", "send", "it"};

struct TakeStep {
  std::chrono::microseconds at;
  std::string event;
  std::string payload;  // JSON text
};

// A voice's level: a syllable rhythm between about 0.01 and 0.2, deterministic in i.
inline float voice_level(int i) {
  const double syllable = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.9);
  const double phrase = 0.6 + 0.4 * std::sin(static_cast<double>(i) * 0.07);
  return static_cast<float>(0.01 + 0.19 * syllable * phrase);
}

// The interim text after n words, and the final one.
inline std::string words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && i < std::size(kWords); ++i) {
    if (!out.empty()) out += ' ';
    out += kWords[i];
  }
  return out;
}

inline std::string json_string(const std::string& text) { return "\"" + text + "\""; }

// The take's steps, ordered by time; the last one is the final text.
inline std::vector<TakeStep> take_steps(const std::string& final_text) {
  std::vector<TakeStep> steps;
  int level = 0;
  std::size_t interim = 0;
  auto next_level = std::chrono::microseconds(0);
  auto next_interim = std::chrono::microseconds(kInterimInterval);
  const auto release = std::chrono::microseconds(kHold);
  while (next_level < release || next_interim < release) {
    if (next_level <= next_interim) {
      steps.push_back({next_level, "audio-level", fmt::format("{}", voice_level(level++))});
      next_level += kLevelInterval;
    } else {
      steps.push_back({next_interim, "asr-interim", json_string(words(++interim))});
      next_interim += kInterimInterval;
    }
  }
  steps.push_back({release, "transcribing", "null"});
  steps.push_back({release + kFinalAfterRelease, "asr-final", json_string(final_text)});
  return steps;
}

// How long the overlay is open from its page's load to its close.
inline std::chrono::microseconds take_open_time() { return kHold + kFinalAfterRelease + kEndAfterFinal; }

}  // namespace velloquent::bench
