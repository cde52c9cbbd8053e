// The one-shot recognition session's handling of the service's text replies: the first reply after
// StopTranscription, the reading loop (every SentenceEnd counts, no de-duplication) and the result.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "transcribe/asr_stream_rules.h"
#include "transcribe/error.h"

namespace velloquent::transcribe {

class AsrOneShotRules {
 public:
  // The first text reply: a Failed reply is the error "ASR error: ..."; anything else is only
  // logged (a SentenceEnd arriving first is not collected).
  std::expected<void, Error> on_first_text(std::string_view raw);

  // A text frame of the reading loop (count from 1): a Failed reply is an error; EndPhase after
  // TranscriptionCompleted.
  std::expected<Step, Error> on_loop_text(std::uint64_t count, std::string_view raw);

  // The joined sentences trimmed, or "ASR returned empty result".
  Result result() const;

  const std::vector<std::string>& sentences() const { return sentences_; }

 private:
  std::vector<std::string> sentences_;
};

}  // namespace velloquent::transcribe
