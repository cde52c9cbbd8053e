#include "dictation/delivery.h"

#include <thread>
#include <utility>

#include "base/log.h"
#include "dictation/context.h"
#include "dictation/paste_queue.h"
#include "dictation/threads.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

enum class PasteKind { Instant, Fallback };

void paste_sequence(const PasteJob& job, PasteKind kind) {
  auto& app = *job.app;
  auto& services = services_of(app);
  restore_frontmost_app(app, job.pid);
  std::this_thread::sleep_for(FOCUS_SETTLE);
  const bool instant = kind == PasteKind::Instant;
  if (job.direct_typing) {
    if (auto typed = services.type_text(job.text); !typed) {
      log()->error(fmt::runtime(instant ? "Direct typing failed: {}" : "Direct typing (fallback) failed: {}"), typed.error());
    } else {
      log()->info(fmt::runtime(instant ? "Direct typing done: {}" : "Direct typing (fallback) done: {}"), job.text);
    }
    return;
  }
  (void)services.write_clipboard_text(job.text);  // a failed write pastes whatever the clipboard holds
  std::this_thread::sleep_for(CLIPBOARD_SETTLE);
  if (auto pasted = services.simulate_paste(); !pasted) {
    log()->error(fmt::runtime(instant ? "Instant paste failed: {}" : "Paste (official fallback) failed: {}"), pasted.error());
  } else {
    log()->info(fmt::runtime(instant ? "Instant paste done: {}" : "Paste (official fallback) done: {}"), job.text);
  }
  std::this_thread::sleep_for(PASTE_SETTLE);
  restore_clipboard_after_paste();
}

}  // namespace

void run_streaming_session(shell::App& app, std::shared_ptr<TakeContext> take, audio::PcmReceiver pcm,
                           std::string token, std::optional<std::string> language, FinalTextCallback on_final,
                           bool polish_mode) {
  auto& services = services_of(app);
  StreamRequest request{std::move(pcm),
                        std::move(token),
                        std::move(language),
                        [on_final = std::move(on_final)](std::string text) { on_final(std::move(text)); },
                        [&app](std::string text) { emit_asr_interim(app, std::move(text)); },
                        polish_mode};
  const auto number = take->number;
  services.start_session(std::move(request), [number](StreamResult result) {
    {
      std::lock_guard lock(STREAMING_RESULT.mutex);
      STREAMING_RESULT.value = TaggedResult{number, std::move(result)};
    }
    STREAMING_NOTIFY.notify(number);
    log()->info("Streaming result stored and notified");
  });
}

void emit_asr_interim(shell::App& app, std::string text) {
  if (services_of(app).window_exists(kOverlayLabel)) {
    app.emit("asr-interim", json_string(text));
  }
}

void FinalTextCallback::operator()(std::string text) const { on_streaming_final(*this, std::move(text)); }

void on_streaming_final(const FinalTextCallback& callback, std::string text) {
  auto& app = *callback.app;
  auto& take = *callback.take;
  // The user cancelled this take: what its session still hands over is not delivered.
  if (take.cancelled) {
    log()->info("ASR final of cancelled take {} dropped: {}", take.number, text);
    return;
  }
  log()->info("ASR on_final callback: {}", text);
  {
    std::lock_guard lock(take.finals_mutex);
    take.finals.push_back(text);
  }
  FINAL_RECEIVED = true;
  take.final_received = true;
  std::string accumulated;
  {
    std::lock_guard lock(take.finals_mutex);
    for (const auto& t : take.finals) {
      accumulated += t;
    }
  }
  log()->info("ASR on_final accumulated: {}", accumulated);
  if (services_of(app).window_exists(kOverlayLabel)) {
    app.emit("asr-final", json_string(text));
  }
  {
    std::lock_guard lock(FINAL_TEXT.mutex);
    FINAL_TEXT.value = std::move(accumulated);
  }
  // Each paste delivers its own final text: the target already holds the earlier ones.
  PasteJob job{&app, std::move(text), callback.pid, callback.direct_typing, PASTE_QUEUE.take_ticket(), callback.take};
  spawn_detached([job = std::move(job)]() mutable { instant_paste_thread(std::move(job)); });
}

void instant_paste_thread(PasteJob job) {
  PasteTurn turn(PASTE_QUEUE, job.ticket);
  paste_sequence(job, PasteKind::Instant);
  auto& services = services_of(*job.app);
  if (services.window_exists(kOverlayLabel)) {
    (void)services.set_always_on_top(kOverlayLabel, false);
    (void)services.set_always_on_top(kOverlayLabel, true);
  }
}

void fallback_paste_thread(PasteJob job) {
  // The take's own flag decides; the process-wide one is cleared by every later press.
  auto& received = job.take ? job.take->final_received : FINAL_RECEIVED;
  bool claimed = false;
  for (int check = 0; check < FALLBACK_POLLS; ++check) {
    if (check > 0) {
      std::this_thread::sleep_for(FALLBACK_POLL_INTERVAL);
    }
    if (received) {
      log()->info("Paste (official fallback) skipped: on_final already pasted");
      break;
    }
    if (check == FALLBACK_POLLS - 1) {
      std::this_thread::sleep_for(FALLBACK_POLL_INTERVAL);
      bool expected = false;
      if (received.compare_exchange_strong(expected, true)) {
        FINAL_RECEIVED = true;
        claimed = true;
      } else {
        log()->info("Paste (official fallback) skipped: on_final claimed concurrently");
      }
    }
  }
  // The ticket is passed on in every case, after the pastes before it.
  PasteTurn turn(PASTE_QUEUE, job.ticket);
  if (claimed) {
    paste_sequence(job, PasteKind::Fallback);
  }
}

void restore_frontmost_app(shell::App& app, std::int32_t pid) {
  if (pid > 0) {
    app.post_to_main([&app, pid] { activate_saved_app(app, pid); });
  } else {
    log()->warn("No previous frontmost app PID saved, cannot restore focus");
  }
}

void activate_saved_app(shell::App& app, std::int32_t pid) {
  auto& services = services_of(app);
  const auto activated = services.activate_app ? services.activate_app(pid) : std::nullopt;
  if (!activated) {
    log()->warn("Previous frontmost app (PID {}) no longer running", pid);
    return;
  }
  log()->debug("Activated previous app (PID {}): {}", pid, *activated);
}

void restore_clipboard_after_paste() {
  std::lock_guard lock(CLIPBOARD_BACKUP.mutex);
  if (!CLIPBOARD_BACKUP.value) {
    return;
  }
  if (CLIPBOARD_BACKUP.value->restore) {
    CLIPBOARD_BACKUP.value->restore();
  }
  log()->debug("[PTT] clipboard restored: {} formats", CLIPBOARD_BACKUP.value->formats);
  CLIPBOARD_BACKUP.value.reset();
}

}  // namespace velloquent::dictation
