/*
 * Interprets the one-shot session's text replies. Each reply is logged clipped, parsed, and
 * classified by its event name. A Failed event becomes an error carrying the reply's msg.
 * SentenceEnd texts build up in sentences_, TranscriptionCompleted ends the loop, and result()
 * joins and trims what was collected.
 */
#include "transcribe/asr_oneshot_rules.h"

#include <fmt/format.h>

#include "base/log.h"
#include "transcribe/log_text.h"
#include "transcribe/replies.h"

namespace velloquent::transcribe {

namespace {

auto log() { return base::logger(base::kTargetTranscribe); }

// The message is the reply's top-level msg, or the fallback text. For example {"msg":"bad audio"}
// gives "ASR error: bad audio".
Error failed_error(const nlohmann::json& reply) {
  return Error::plain(fmt::format("ASR error: {}", text_field(reply, {"msg"}).value_or("Unknown ASR error")));
}

void log_started(const nlohmann::json& reply) {
  log()->info("ASR session started (task_id: {})", render_for_log(field(reply, {"task_id"})));
}

}  // namespace

// Nothing is stored here, so the first reply never adds to sentences_.
std::expected<void, Error> AsrOneShotRules::on_first_text(std::string_view raw) {
  log()->info("ASR received (first msg): {}", clip_for_log(raw));
  const auto reply = parse_reply(raw);
  const std::string event = asr_reply_event(reply);
  if (event == "Failed") {
    return std::unexpected(failed_error(reply));
  }
  if (event == "TranscriptionStarted") {
    log_started(reply);
  } else {
    log()->info("ASR first event: {}", clip_for_log(raw));
  }
  return {};
}

std::expected<Step, Error> AsrOneShotRules::on_loop_text(std::uint64_t count, std::string_view raw) {
  log()->info("ASR received (msg #{}): {}", count, clip_for_log(raw));
  const auto reply = parse_reply(raw);
  const std::string event = asr_reply_event(reply);
  if (event == "Failed") {
    return std::unexpected(failed_error(reply));
  }
  if (event == "Changed") {
    // Partials are only logged; this session has no interim callback.
    if (auto partial = text_field(reply, {"result", "result"})) {
      log()->debug("ASR partial: {}", clip_for_log(*partial));
    }
  } else if (event == "SentenceEnd") {
    // A SentenceEnd without text is skipped. Repeats are appended again, since no sentence id is
    // checked.
    if (auto text = text_field(reply, {"result", "result"})) {
      sentences_.push_back(*text);
      log()->info("ASR sentence: {}", clip_for_log(*text));
    }
  } else if (event == "TranscriptionStarted") {
    log_started(reply);
  } else if (event == "TranscriptionCompleted") {
    log()->info("ASR completed");
    return Step::EndPhase;
  } else {
    log()->info("ASR event: {}", clip_for_log(raw));
  }
  return Step::Continue;
}

// No sentences, or sentences that join to an empty string, give an error; otherwise the result is
// the joined text, trimmed.
Result AsrOneShotRules::result() const {
  const std::string joined = join(sentences_);
  if (joined.empty()) {
    return std::unexpected(Error::plain("ASR returned empty result"));
  }
  return trim_copy(joined);
}

}  // namespace velloquent::transcribe
