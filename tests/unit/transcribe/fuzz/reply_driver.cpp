// Drives every session's reply rules with a sequence of replies (one per line) in every phase: the
// first half as phase one, the rest as phase two.
#include "reply_driver.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "transcribe/asr_oneshot_rules.h"
#include "transcribe/asr_stream_rules.h"
#include "transcribe/polish_oneshot_rules.h"
#include "transcribe/polish_stream_rules.h"
#include "transcribe/replies.h"

namespace velloquent::transcribe::fuzz {

namespace {

// Splits on '\n' into views over the caller's buffer. An empty input gives no lines, and a
// trailing newline adds no empty last line. "a\n\nb" gives three lines, the middle one empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto at = text.find('\n');
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

void run(std::string_view input) {
  // The static initializer runs once per process, so stdout logging is switched off before the
  // first input and not touched again.
  static const bool quiet = [] {
    base::set_log_stdout(false);
    return true;
  }();
  (void)quiet;
  const auto replies = lines_of(input);
  std::size_t delivered = 0;
  // One byte-counting callback serves as both the final and the interim sink, so every text the
  // rules hand out is actually read.
  TextCallback count = [&](std::string t) { delivered += t.size(); };

  AsrStreamRules asr(count, count);
  PolishStreamRules polish(count, count);
  AsrOneShotRules asr_once;
  PolishOneShotRules polish_once;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::string_view r = replies[i];
    // With 5 replies, 5 / 2 = 2, so replies 0 and 1 go to the streaming phase and 2 to 4 to the
    // final phase. A single reply lands only in the final phase.
    const bool second_half = i >= replies.size() / 2;
    (void)asr_init_reply(r);
    (void)polish_init_reply(r);
    if (second_half) {
      asr.on_final_text(r);
      polish.on_final_text(r);
    } else {
      asr.on_stream_text(r);
      polish.on_stream_text(r);
    }
    (void)asr_once.on_first_text(r);
    (void)asr_once.on_loop_text(i + 1, r);
    polish_once.on_text(r);
    const auto json = parse_reply(r);
    (void)polish_error_text(json);
    (void)polish_reply_kind(json);
    (void)int_field(json, {"transcription", "start_time"});
  }
  (void)asr.result(replies.size());
  (void)polish.result(replies.size());
  (void)asr_once.result();
  (void)polish_once.result();
}

}  // namespace


void drive_reply_rules(std::string_view input) { run(input); }

}  // namespace velloquent::transcribe::fuzz
