/*
 * Fills three Services hooks, each lambda holding the app by reference, so the app must outlive
 * them. start_session runs the polish session or the plain recognition session, chosen by
 * request.polish_mode, on the app's runtime and blocking pool. It hands that session the
 * recorder's PCM channel, token, language and callbacks. access_token forwards to the
 * transcription endpoints, and add_history_entry writes to the HistoryManager in managed state.
 */
#include "dictation/session_binding.h"

#include <cstdlib>
#include <memory>

#include "base/log.h"
#include "history/history.h"
#include "transcribe/asr_stream.h"
#include "transcribe/endpoints.h"
#include "transcribe/polish_stream.h"

namespace velloquent::dictation {

void bind_session_and_history(shell::App& app, Services& services) {
  services.start_session = [&app](StreamRequest request, std::function<void(StreamResult)> done) {
    // The sessions read the recorder's own PCM channel.
    auto session_rx = std::move(request.pcm);
    transcribe::SessionRuntime runtime{app.runtime(), app.blocking_pool()};
    // The caller's callback sees only a value or the error's text, never the transcribe error
    // type.
    auto on_result = [done = std::move(done)](transcribe::Result result) {
      done(result ? StreamResult(std::move(*result)) : StreamResult(std::unexpected(result.error().text())));
    };
    if (request.polish_mode) {
      transcribe::run_polish_stream_session(runtime, std::move(session_rx), std::move(request.token),
                                            std::move(request.language), std::move(request.on_final),
                                            std::move(request.on_interim), std::move(on_result));
    } else {
      transcribe::run_asr_stream_session(runtime, std::move(session_rx), std::move(request.token),
                                         std::move(request.language), std::move(request.on_final),
                                         std::move(request.on_interim), std::move(on_result));
    }
  };
  services.access_token = [] { return transcribe::access_token(); };
  services.add_history_entry = [&app](const std::string& text, const std::string& model,
                                      std::optional<std::int64_t> duration) -> Outcome {
    auto history = app.state().get<history::HistoryManager>();
    // A missing HistoryManager ends the process instead of returning an Outcome error.
    if (!history) {
      base::logger(base::kTargetLib)->error("HistoryManager missing from managed state");
      std::abort();
    }
    auto added = history->add_entry(text, model, duration, std::nullopt);
    if (!added) {
      // The manager's own error is passed on unchanged; success yields an empty Outcome.
      return std::unexpected(added.error());
    }
    return {};
  };
}

}  // namespace velloquent::dictation
