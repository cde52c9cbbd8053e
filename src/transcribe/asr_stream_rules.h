// The streaming recognition session's handling of the service's text replies, apart from the
// connection: the init reply, the partial and final sentences of both phases with their
// de-duplication by sentence id, and the result.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/error.h"
#include "transcribe/session.h"
#include "transcribe/step.h"
#include "transcribe/text.h"

namespace velloquent::transcribe {

struct SentenceReply;

// The reply read in the init wait: an error for a Failed reply ("ASR error on start: ..."), nothing
// otherwise.
std::optional<Error> asr_init_reply(std::string_view raw);

class AsrStreamRules {
 public:
  AsrStreamRules(TextCallback on_final, TextCallback on_interim)
      : on_final_(std::move(on_final)), on_interim_(std::move(on_interim)) {}

  // A text frame while recording (phase 1) and after StopTranscription (phase 2).
  Step on_stream_text(std::string_view raw);
  Step on_final_text(std::string_view raw);

  // The joined sentences trimmed, or "ASR returned empty result (sent N chunks)".
  Result result(std::uint64_t sent_chunk_count) const;

  const std::vector<std::string>& sentences() const { return sentences_; }

 private:
  enum class Phase { Streaming, Final };
  void on_sentence_end(const SentenceReply& reply, Phase phase);

  TextCallback on_final_;
  TextCallback on_interim_;
  std::vector<std::string> sentences_;
  std::set<std::string> seen_sentence_ids_;
};

}  // namespace velloquent::transcribe
