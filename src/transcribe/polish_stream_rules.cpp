/*
 * Interprets the polishing service's JSON text replies, both while recording and after the commit,
 * and keeps what result() later chooses from. on_stream_text and on_final_text each parse one
 * reply and end the phase on an error or completion kind. They send polish.result and
 * transcription.final replies to shared helpers, which differ by phase only in logging and in
 * which text reaches on_final. Transcription finals are de-duplicated by a start_end time key, and
 * each polished text is filed under the key of the latest accepted final. Partial texts reach
 * on_interim only while streaming.
 */
#include "transcribe/polish_stream_rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "transcribe/log_text.h"
#include "transcribe/replies.h"

namespace velloquent::transcribe {

// Holds a reference, not a copy, so it lives only as long as the parsed json in the handler that
// builds it.
struct PolishReply {
  const nlohmann::json& json;
};

namespace {

auto log() { return base::logger(base::kTargetTranscribe); }

// Kinds are matched exactly, so a kind such as "ERROR" is not an error here and is logged as an
// unknown event.
bool is_error_kind(const std::string& kind) { return kind == "Error" || kind == "error" || kind == "Failed"; }
bool is_completion_kind(const std::string& kind) { return kind == "session.completed" || kind == "session.end"; }

}  // namespace

// Text that does not parse reads as null and has an empty kind, so it is logged as an unexpected
// type and gives false.
bool polish_init_reply(std::string_view raw) {
  const auto reply = parse_reply(raw);
  const std::string kind = polish_reply_kind(reply);
  log()->info("Session init response: {}", clip_for_log(raw));
  if (kind == "session.created") {
    return true;
  }
  log()->warn("Unexpected first message type: {}", clip_for_log(kind));
  return false;
}

// A linear search keeps keys in first-store order. Storing under A, then B, then A again leaves B
// last, so result() still reads B's text.
void PolishStreamRules::store_polished(const std::string& key, std::string text) {
  auto it = std::find_if(polished_by_key_.begin(), polished_by_key_.end(),
                         [&](const auto& entry) { return entry.first == key; });
  if (it != polished_by_key_.end()) {
    it->second = std::move(text);
  } else {
    polished_by_key_.emplace_back(key, std::move(text));
  }
}

// The text is filed under current_key_, the latest accepted final's key. Before any final that key
// is empty, so the text goes under "". original_text overwrites last_original_text_ whatever the
// phase.
void PolishStreamRules::on_polish_result(const PolishReply& reply, Phase phase) {
  if (auto polished = text_field(reply.json, {"polish", "polished_text"})) {
    log()->info(fmt::runtime(phase == Phase::Streaming ? "Polish result (stream): {}" : "Polish result (final): {}"),
                clip_for_log(*polished));
    store_polished(current_key_, *polished);
  }
  if (auto original = text_field(reply.json, {"polish", "original_text"})) {
    last_original_text_ = *original;
  }
}

void PolishStreamRules::on_transcription_final(const PolishReply& reply, Phase phase) {
  const bool streaming = phase == Phase::Streaming;
  // start_time 1200 and end_time 3400 give "1200_3400". Missing or non-integer times read as 0, so
  // two finals that both lack times share "0_0", and the second is skipped.
  const std::string key = fmt::format("{}_{}", int_field(reply.json, {"transcription", "start_time"}),
                                      int_field(reply.json, {"transcription", "end_time"}));
  if (seen_keys_.contains(key)) {
    log()->warn(fmt::runtime(streaming ? "Polish duplicate transcription.final (time={}): skipped"
                                       : "Polish duplicate transcription.final in Phase 2 (time={}): skipped"),
                key);
    return;
  }
  // The key is recorded before its text is checked, so a repeat of a final that carried no text is
  // still skipped.
  seen_keys_.insert(key);
  current_key_ = key;
  if (auto text = text_field(reply.json, {"transcription", "text"})) {
    raw_texts_.push_back(*text);
    log()->info(fmt::runtime(streaming ? "Polish raw transcription (stream): {}" : "Polish raw transcription (final): {}"),
                clip_for_log(*text));
  }
  std::optional<std::string> stored;
  // An empty polished_text does not count; on_final then gets raw text instead.
  if (auto polished = text_field(reply.json, {"transcription", "polished_text"}); polished && !polished->empty()) {
    store_polished(key, *polished);
    log()->info(fmt::runtime(streaming ? "Polish result from final (stream): {}" : "Polish result from final: {}"),
                clip_for_log(*polished));
    stored = std::move(polished);
  }
  if (!on_final_) {
    return;
  }
  // The order is this final's polished text, else the latest raw text while streaming, else all
  // raw texts joined in phase 2. Each is trimmed, and an empty choice is never passed to
  // on_final_.
  std::string chosen;
  if (stored) {
    chosen = trim_copy(*stored);
  } else if (streaming) {
    chosen = raw_texts_.empty() ? std::string() : trim_copy(raw_texts_.back());
  } else {
    chosen = trim_copy(join(raw_texts_));
  }
  if (!chosen.empty()) {
    log()->info(fmt::runtime(streaming ? "Invoking on_final callback: {}" : "Invoking on_final callback (phase2): {}"),
                clip_for_log(chosen));
    on_final_(std::move(chosen));
  }
}

Step PolishStreamRules::on_stream_text(std::string_view raw) {
  const auto json = parse_reply(raw);
  const std::string kind = polish_reply_kind(json);
  log()->info("Polish stream response: {}", clip_for_log(raw));
  const PolishReply reply{json};
  // Both error and completion end phase 1, but neither sets completed_; only the phase 2
  // completion does.
  if (is_error_kind(kind)) {
    log()->warn("Polish service error: {} | raw: {}", clip_for_log(polish_error_text(json)), clip_for_log(raw));
    return Step::EndPhase;
  }
  if (is_completion_kind(kind)) {
    log()->info("Polish session completed (stream)");
    return Step::EndPhase;
  }
  if (kind == "polish.result") {
    on_polish_result(reply, Phase::Streaming);
  } else if (kind == "transcription.final") {
    on_transcription_final(reply, Phase::Streaming);
  } else if (kind == "transcription.partial") {
    if (auto partial = text_field(json, {"transcription", "text"})) {
      log()->info("Polish partial (stream): {}", clip_for_log(*partial));
      // Empty partials are dropped so the interim display is not cleared.
      if (on_interim_ && !partial->empty()) {
        on_interim_(*partial);
      }
    }
  } else {
    log()->info("Polish unknown event (stream) [{}]: {}", clip_for_log(kind), clip_for_log(raw));
  }
  return Step::Continue;
}

Step PolishStreamRules::on_final_text(std::string_view raw) {
  const auto json = parse_reply(raw);
  const std::string kind = polish_reply_kind(json);
  log()->info("Polish final response: {}", clip_for_log(raw));
  const PolishReply reply{json};
  if (is_completion_kind(kind)) {
    log()->info("Polish session completed successfully");
    // completed() reports only this case. A completion during streaming ends phase 1 without
    // setting it.
    completed_ = true;
    return Step::EndPhase;
  }
  if (is_error_kind(kind)) {
    log()->warn("Polish service error (final): {} | raw: {}", clip_for_log(polish_error_text(json)),
                clip_for_log(raw));
    return Step::EndPhase;
  }
  if (kind == "polish.result") {
    on_polish_result(reply, Phase::Final);
  } else if (kind == "transcription.final") {
    on_transcription_final(reply, Phase::Final);
  } else if (kind == "transcription.partial") {
    if (auto partial = text_field(json, {"transcription", "text"})) {
      // In phase 2 partials are only logged, never passed to on_interim_.
      log()->debug("Polish partial (final): {}", clip_for_log(*partial));
    }
  } else {
    log()->info("Polish unknown event (final) [{}]: {}", clip_for_log(kind), clip_for_log(raw));
  }
  return Step::Continue;
}

// sent_chunk_count only appears in the error text. If the last polished entry is empty, earlier
// non-empty entries are passed over and the raw texts are tried next.
Result PolishStreamRules::result(std::uint64_t sent_chunk_count) const {
  if (!polished_by_key_.empty() && !polished_by_key_.back().second.empty()) {
    return trim_copy(polished_by_key_.back().second);
  }
  if (std::string joined = join(raw_texts_); !joined.empty()) {
    log()->info("Falling back to raw transcription (streaming)");
    return trim_copy(joined);
  }
  if (!last_original_text_.empty()) {
    return trim_copy(last_original_text_);
  }
  return std::unexpected(Error::plain(
      fmt::format("Polish streaming service returned no result (sent {} audio chunks)", sent_chunk_count)));
}

}  // namespace velloquent::transcribe
