// The one-shot polishing session's handling of the service's text replies: every final is kept, the
// latest polished text wins, and the result falls back to the joined raw texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transcribe/asr_stream_rules.h"
#include "transcribe/error.h"

namespace velloquent::transcribe {

class PolishOneShotRules {
 public:
  // EndPhase after a completion or an error reply (the error reply is only logged).
  Step on_text(std::string_view raw);

  // The latest polished text trimmed, else the joined raw texts trimmed, else
  // "Polish service returned no result".
  Result result() const;

 private:
  std::string polished_;
  std::vector<std::string> raw_texts_;
};

}  // namespace velloquent::transcribe
