/*
 * Interprets the streaming session's text replies in phase one (while recording) and phase two
 * (after StopTranscription). Partial text from Changed goes to the interim callback. Each
 * SentenceEnd passes through on_sentence_end, which drops repeats of a non-empty sentence id,
 * stores the text and hands it trimmed to the final callback. TranscriptionCompleted or Failed
 * ends either phase, and result() joins what was stored.
 */
#include "transcribe/asr_stream_rules.h"

#include <fmt/format.h>

#include "base/log.h"
#include "transcribe/log_text.h"
#include "transcribe/replies.h"

namespace velloquent::transcribe {

// sentence_id is empty when the reply has none.
struct SentenceReply {
  std::optional<std::string> text;
  std::string sentence_id;
};

namespace {

auto log() { return base::logger(base::kTargetTranscribe); }

SentenceReply read_sentence(const nlohmann::json& reply) {
  SentenceReply out;
  out.text = text_field(reply, {"result", "result"});
  out.sentence_id = text_field(reply, {"result", "sentence_id"}).value_or("");
  return out;
}

}  // namespace

// Only a Failed event counts as an error; the msg falls back to "unknown".
std::optional<Error> asr_init_reply(std::string_view raw) {
  log()->info("ASR session init response: {}", clip_for_log(raw));
  const auto reply = parse_reply(raw);
  if (asr_reply_event(reply) == "Failed") {
    return Error::plain(fmt::format("ASR error on start: {}", text_field(reply, {"msg"}).value_or("unknown")));
  }
  return std::nullopt;
}

// For example, a phase-one SentenceEnd with sid "3" and text " Hi" is stored and on_final gets
// "Hi"; the same sid in phase two is logged as a duplicate and dropped. An empty sid is never
// treated as a repeat, so every such sentence is stored.
void AsrStreamRules::on_sentence_end(const SentenceReply& reply, Phase phase) {
  // Without text, nothing happens and the sentence id is not recorded.
  if (!reply.text) {
    return;
  }
  const bool streaming = phase == Phase::Streaming;
  const std::string& text = *reply.text;
  if (!reply.sentence_id.empty() && seen_sentence_ids_.contains(reply.sentence_id)) {
    if (streaming) {
      log()->warn("ASR duplicate SentenceEnd (sid={}): {}", clip_for_log(reply.sentence_id), clip_for_log(text));
    } else {
      log()->warn("ASR duplicate SentenceEnd in Phase 2 (sid={}): {}", clip_for_log(reply.sentence_id),
                  clip_for_log(text));
    }
    return;
  }
  seen_sentence_ids_.insert(reply.sentence_id);
  sentences_.push_back(text);
  log()->info(fmt::runtime(streaming ? "ASR sentence (stream): {}" : "ASR sentence (final): {}"), clip_for_log(text));
  // Whitespace-only text is stored but not passed to the callback.
  if (on_final_) {
    std::string trimmed = trim_copy(text);
    if (!trimmed.empty()) {
      log()->info(fmt::runtime(streaming ? "ASR on_final callback: {}" : "ASR on_final callback (phase2): {}"),
                  clip_for_log(trimmed));
      on_final_(std::move(trimmed));
    }
  }
}

Step AsrStreamRules::on_stream_text(std::string_view raw) {
  const auto reply = parse_reply(raw);
  log()->info("ASR stream response: {}", clip_for_log(raw));
  const std::string event = asr_reply_event(reply);
  if (event == "Changed") {
    if (auto partial = text_field(reply, {"result", "result"})) {
      log()->debug("ASR partial (stream): {}", clip_for_log(*partial));
      // Empty partials are not passed to the interim callback.
      if (on_interim_ && !partial->empty()) {
        on_interim_(*partial);
      }
    }
  } else if (event == "SentenceEnd") {
    on_sentence_end(read_sentence(reply), Phase::Streaming);
  } else if (event == "TranscriptionStarted") {
    log()->info("ASR session ready");
  } else if (event == "TranscriptionCompleted") {
    log()->info("ASR transcription completed");
    return Step::EndPhase;
  } else if (event == "Failed") {
    // A Failed reply in phase one ends the phase but is not returned as an error; the stop and the
    // final read still follow.
    log()->warn("ASR error: {}", clip_for_log(text_field(reply, {"msg"}).value_or("unknown ASR error")));
    return Step::EndPhase;
  }
  return Step::Continue;
}

// Phase two ignores Changed partials and TranscriptionStarted.
Step AsrStreamRules::on_final_text(std::string_view raw) {
  const auto reply = parse_reply(raw);
  log()->info("ASR final response: {}", clip_for_log(raw));
  const std::string event = asr_reply_event(reply);
  if (event == "TranscriptionCompleted") {
    log()->info("ASR transcription completed");
    return Step::EndPhase;
  }
  if (event == "SentenceEnd") {
    on_sentence_end(read_sentence(reply), Phase::Final);
  } else if (event == "Failed") {
    log()->warn("ASR error (final): {}", clip_for_log(text_field(reply, {"msg"}).value_or("unknown")));
    return Step::EndPhase;
  }
  return Step::Continue;
}

// sent_chunk_count only goes into the error message.
Result AsrStreamRules::result(std::uint64_t sent_chunk_count) const {
  const std::string joined = join(sentences_);
  if (joined.empty()) {
    return std::unexpected(Error::plain(fmt::format("ASR returned empty result (sent {} chunks)", sent_chunk_count)));
  }
  return trim_copy(joined);
}

}  // namespace velloquent::transcribe
