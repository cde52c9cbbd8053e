// The streaming polishing session's handling of the service's text replies in both phases: finals
// de-duplicated by their time key, polished texts filed under the latest final, the text handed to
// on_final, and the choice of the result.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transcribe/asr_stream_rules.h"
#include "transcribe/error.h"
#include "transcribe/session.h"

namespace velloquent::transcribe {

struct PolishReply;

// The first reply in the init wait: true when it is "session.created".
bool polish_init_reply(std::string_view raw);

class PolishStreamRules {
 public:
  PolishStreamRules(TextCallback on_final, TextCallback on_interim)
      : on_final_(std::move(on_final)), on_interim_(std::move(on_interim)) {}

  // A text frame while recording (phase 1) and after audio.commit (phase 2).
  Step on_stream_text(std::string_view raw);
  Step on_final_text(std::string_view raw);

  // Whether "session.completed" or "session.end" arrived in phase 2.
  bool completed() const { return completed_; }

  // The latest polished text, else the joined raw texts, else the last original text (each
  // trimmed); else "Polish streaming service returned no result (sent N audio chunks)".
  Result result(std::uint64_t sent_chunk_count) const;

 private:
  enum class Phase { Streaming, Final };
  void on_polish_result(const PolishReply& reply, Phase phase);
  void on_transcription_final(const PolishReply& reply, Phase phase);
  void store_polished(const std::string& key, std::string text);

  TextCallback on_final_;
  TextCallback on_interim_;
  std::set<std::string> seen_keys_;
  // Keys in the order of their first store; a later store replaces the text in place.
  std::vector<std::pair<std::string, std::string>> polished_by_key_;
  std::vector<std::string> raw_texts_;
  std::string current_key_;
  std::string last_original_text_;
  bool completed_ = false;
};

}  // namespace velloquent::transcribe
