/*
 * Classifies each text reply by its kind and keeps state across replies: the latest polished text
 * and every raw final transcription, in arrival order. on_text is fed each reply in turn, and
 * result() is read once reading is over.
 */
#include "transcribe/polish_oneshot_rules.h"

#include "base/log.h"
#include "transcribe/log_text.h"
#include "transcribe/replies.h"

namespace velloquent::transcribe {

namespace {
auto log() { return base::logger(base::kTargetTranscribe); }
}  // namespace

Step PolishOneShotRules::on_text(std::string_view raw) {
  const auto reply = parse_reply(raw);
  // The reply is parsed once and its kind drives the branches below; a kind matched by none is
  // logged with its raw text, and reading goes on.
  const std::string kind = polish_reply_kind(reply);
  log()->info("Polish response: {}", clip_for_log(raw));
  if (kind == "Error" || kind == "error" || kind == "Failed") {
    log()->warn("Polish service error: {} | raw: {}", clip_for_log(polish_error_text(reply)), clip_for_log(raw));
    return Step::EndPhase;
  }
  // Completion only ends the reading; the texts kept so far are what result() uses.
  if (kind == "session.completed" || kind == "session.end") {
    log()->info("Polish session completed");
    return Step::EndPhase;
  }
  if (kind == "session.created") {
    log()->info("Polish session created");
  } else if (kind == "polish.result") {
    if (auto polished = text_field(reply, {"polish", "polished_text"})) {
      polished_ = *polished;
      log()->info("Polish result: {}", clip_for_log(polished_));
    }
  } else if (kind == "transcription.final") {
    if (auto text = text_field(reply, {"transcription", "text"})) {
      raw_texts_.push_back(*text);
      log()->info("Polish raw transcription: {}", clip_for_log(*text));
    }
    // An empty polished text in a final leaves an earlier one in place, whereas a polish.result
    // reply sets it even when empty.
    if (auto polished = text_field(reply, {"transcription", "polished_text"}); polished && !polished->empty()) {
      polished_ = *polished;
      log()->info("Polish result from final: {}", clip_for_log(polished_));
    }
  } else if (kind == "transcription.partial") {
    if (auto partial = text_field(reply, {"transcription", "text"})) {
      log()->debug("Polish partial: {}", clip_for_log(*partial));
    }
  } else {
    log()->info("Polish unknown event [{}]: {}", clip_for_log(kind), clip_for_log(raw));
  }
  return Step::Continue;
}

Result PolishOneShotRules::result() const {
  if (!polished_.empty()) {
    // Example: polished "  Hello. " gives "Hello."; with no polished text, the raw finals "a" and
    // "b" are joined and trimmed instead.
    return trim_copy(polished_);
  }
  if (std::string joined = join(raw_texts_); !joined.empty()) {
    log()->info("Falling back to raw transcription");
    return trim_copy(joined);
  }
  return std::unexpected(Error::plain("Polish service returned no result"));
}

}  // namespace velloquent::transcribe
