#include "dictation/delivery.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "base/log.h"
#include "dictation/clipboard_backup.h"
#include "dictation/context.h"
#include "dictation/threads.h"
#include "paste/paste.h"
#include "paste/typed_runs.h"
#include "paste/typing_road.h"
#include "transcribe/log_text.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

enum class PasteKind { Instant, Fallback };

// The first paste of a take settles the read begun at its start into CLIPBOARD_BACKUP: whatever the
// owner has answered by then, waiting at most until the read's bound. Later pastes find it settled.
std::optional<SavedClipboard> settle_backup(TakeContext& take) {
  ClipboardWait wait;
  std::chrono::steady_clock::time_point started;
  {
    std::lock_guard lock(take.backup_read.mutex);
    wait = std::exchange(take.backup_read.value.wait, nullptr);
    started = take.backup_read.value.started;
  }
  if (wait) {
    auto found = wait(backup_wait_until(started, std::chrono::steady_clock::now()));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    switch (backup_state(found)) {
      case BackupState::Whole:
      case BackupState::PasteText:
        break;
      case BackupState::Partial:
        log()->warn("Clipboard backup of take {} incomplete: its owner gave {} formats within {} ms", take.number,
                    found.saved->formats, waited.count());
        break;
      case BackupState::Unanswered:
        log()->warn("Clipboard backup of take {} empty: its owner answered nothing within {} ms", take.number,
                    waited.count());
        break;
    }
    std::lock_guard lock(take.CLIPBOARD_BACKUP.mutex);
    take.CLIPBOARD_BACKUP.value = std::move(found.saved);
  }
  std::lock_guard lock(take.CLIPBOARD_BACKUP.mutex);
  return take.CLIPBOARD_BACKUP.value;
}

void paste_sequence(const PasteJob& job, PasteKind kind, bool focus_first = true) {
  auto& app = *job.app;
  auto& services = services_of(app);
  const auto& timings = take_state_of(app).timings;
  const bool instant = kind == PasteKind::Instant;
  if (focus_first) {
    restore_frontmost_app(app, job.pid, job.window);
    std::this_thread::sleep_for(timings.focus_settle);
  }
  // The take may have been discarded meanwhile (cancelled, or found too short right after the stop
  // that made its session hand over this text).
  if (job.take->discarded) {
    log()->info(fmt::runtime(instant ? "Instant paste of discarded take {} skipped"
                                     : "Paste (official fallback) of discarded take {} skipped"),
                job.take->number);
    return;
  }
  if (job.direct_typing) {
    // An input-method engine on in front would turn the keys into its own text: it is held off for
    // the typing, or, where it cannot be, the take is pasted instead.
    const auto road = paste::choose_typing_road(services.probe_input_methods());
    for (const auto& silent : road.not_answering) {
      log()->warn("Input method not answering ({}): take {} typed as without it", silent, job.take->number);
    }
    const auto paste_instead = [&] {
      PasteJob pasted = job;
      pasted.direct_typing = false;
      paste_sequence(pasted, kind, /*focus_first=*/false);
    };
    if (road.road == paste::TypingRoad::Pasted) {
      log()->info("Typing of take {} pasted because {}", job.take->number, road.reason);
      paste_instead();
      return;
    }
    bool held = false;
    if (road.road == paste::TypingRoad::HeldOff) {
      const auto& framework = *road.hold;
      const char* name = platform::to_string(framework.framework);
      if (auto hold = services.hold_input_method(framework); !hold) {
        log()->warn("Typing of take {} pasted because holding {}'s engine {} off failed: {}", job.take->number, name,
                    framework.engine, hold.error());
        paste_instead();
        return;
      }
      held = true;
      log()->info("Typing take {} with {}'s engine {} held off ({} while typing)", job.take->number, name,
                  framework.engine, framework.layout_engine);
    }
    // What the window takes as keys is typed; characters its toolkit cannot take as keys (beyond
    // U+FFFF in Java's) go through the clipboard, each stretch as a paste of its own with its own
    // log line, so that "done" names only what was typed.
    const auto window = services.paste_target();
    const auto runs = window ? paste::typed_runs(job.text, {window->instance, window->wm_class, window->focus_instance,
                                                            window->focus_class})
                             : std::vector<paste::TypedRun>{{job.text, false}};
    std::string typed_text;
    // A run that lost characters (or was not typed at all) makes the delivery a failure: "done"
    // would name text that never arrived. The runs after it are still delivered.
    bool lost = false;
    for (const auto& run : runs) {
      if (run.pasted) {
        log()->info("Pasting into {} what it takes as no key: {}", window->wm_class,
                    transcribe::clip_for_log(run.text));
        PasteJob part = job;
        part.text = run.text;
        part.direct_typing = false;
        paste_sequence(part, kind, /*focus_first=*/false);
        continue;
      }
      if (auto typed = services.type_text(run.text); !typed) {
        log()->error(fmt::runtime(instant ? "Direct typing failed: {}" : "Direct typing (fallback) failed: {}"),
                     typed.error());
        lost = true;
        continue;
      }
      typed_text += run.text;
    }
    if (held) {
      const auto& framework = *road.hold;
      std::this_thread::sleep_for(timings.input_method_settle);
      if (auto back = services.give_back_input_method(); !back) {
        log()->error("Input method engine not given back after take {}: {}", job.take->number, back.error());
      } else {
        log()->info("{}'s engine {} given back after take {}", platform::to_string(framework.framework),
                    framework.engine, job.take->number);
      }
    }
    if (!lost && !typed_text.empty()) {
      log()->info(fmt::runtime(instant ? "Direct typing done: {}" : "Direct typing (fallback) done: {}"),
                  transcribe::clip_for_log(typed_text));
    }
    return;
  }
  auto& state = take_state_of(app);
  // The window in front now is the one the chord reaches: terminals get their own chord.
  const auto target = services.paste_target();
  const auto chord = target ? paste::paste_chord_for(target->instance, target->wm_class) : paste::PasteChord::CtrlV;
  if (chord != paste::PasteChord::CtrlV) {
    log()->info("Pasting into {} with {}", target->wm_class, paste::to_string(chord));
  }
  // The user's clipboard that this paste gives back: the take's backup, or the newer copy a new
  // owner offers now. Neither read holds the paste longer than its bound, whatever the owner does.
  auto users = settle_backup(*job.take);
  // The user may have copied something since the backup was read (after the press): that newest
  // copy is what goes back, so it is read again before our text replaces it.
  if (const auto count = services.clipboard_change_count(); count != job.take->backup_change_count) {
    job.take->backup_change_count = count;
    const auto reread = services.read_clipboard()(std::chrono::steady_clock::now() + paste::CLIPBOARD_READ_LIMIT);
    if (const auto verdict = choose_after_reread(reread); verdict == Reread::TakeNewCopy) {
      users = reread.saved;
      log()->info("Clipboard changed since the backup of take {}; read again ({} formats)", job.take->number,
                  users->formats);
      std::lock_guard backup(job.take->CLIPBOARD_BACKUP.mutex);
      job.take->CLIPBOARD_BACKUP.value = users;
    } else {
      log()->info("Clipboard changed since the backup of take {}; the backup stays: {}", job.take->number,
                  backup_kept_because(verdict));
    }
  }
  Outcome written;
  {
    std::lock_guard in_use(state.clipboard_mutex);
    state.clipboard_in_use = std::move(users);
    written = services.write_clipboard_text(job.text, target ? target->id : 0, paste::pastes_primary(chord));
  }
  std::this_thread::sleep_for(timings.clipboard_settle);
  bool ctrl_v_sent = false;
  // Only reads after this count: one that came earlier (a clipboard manager) is not the target's.
  const auto sent = std::chrono::steady_clock::now();
  const auto failed = [&](const std::string& error) {
    log()->error(fmt::runtime(instant ? "Instant paste failed: {}" : "Paste (official fallback) failed: {}"), error);
  };
  if (!written) {
    // The chord would paste whatever the clipboard holds (the user's content): nothing is sent.
    failed(fmt::format("the clipboard did not take the text: {}", written.error()));
  } else if (state.QUITTING) {
    // The user quit meanwhile: nothing more is delivered, but their clipboard still goes back.
    log()->info("Paste of take {} skipped: quitting", job.take->number);
  } else if (auto pasted = services.simulate_paste(chord); !pasted) {
    failed(pasted.error());
  } else {
    ctrl_v_sent = true;
  }
  std::this_thread::sleep_for(timings.paste_settle);
  if (ctrl_v_sent) {
    // The target reads the clipboard when it handles the chord, perhaps much later than the pause,
    // and perhaps several times: giving the user's content back before its reads are over would
    // paste theirs instead of the text. A quit does not cut this short: the wait is bounded by the
    // deadline, well inside the quit's own limit, and the main loop serves the reads meanwhile. The
    // paste is done once the target has fetched the text; one it never fetched did not arrive.
    const auto reads = services.wait_paste_reads(sent, timings.paste_reads_quiet, timings.paste_fetch_deadline);
    if (reads == shell::PasteReads::NotFetched) {
      log()->info("Pasted text of take {} not fetched within {} ms; clipboard given back", job.take->number,
                  timings.paste_fetch_deadline.count());
      failed(fmt::format("the target never fetched the pasted text ({})", paste::to_string(chord)));
    } else if (reads == shell::PasteReads::Lost && services.clipboard_taken_from_paste()) {
      failed("the pasted text left the clipboard before the target fetched it");
    } else if (reads == shell::PasteReads::Lost) {
      // A clipboard manager took the clipboard over with our own text: the target fetches it from
      // there, out of our sight, and is given the quiet while to do so.
      log()->info("Pasted text of take {} offered again by another client", job.take->number);
      std::this_thread::sleep_for(timings.paste_reads_quiet);
      log()->info(fmt::runtime(instant ? "Instant paste done: {}" : "Paste (official fallback) done: {}"),
                  transcribe::clip_for_log(job.text));
    } else {
      if (reads == shell::PasteReads::Unsettled) {
        log()->info("Pasted text of take {} still being read after {} ms; clipboard given back", job.take->number,
                    timings.paste_fetch_deadline.count());
      }
      log()->info(fmt::runtime(instant ? "Instant paste done: {}" : "Paste (official fallback) done: {}"),
                  transcribe::clip_for_log(job.text));
    }
  }
  services.end_paste();
  if (services.clipboard_taken_from_paste()) {
    // The user copied something while our text was there: their newest copy stays.
    log()->info("Clipboard taken by another client during the paste of take {}; left as it is", job.take->number);
  } else {
    restore_clipboard_after_paste(*job.take);
  }
  std::lock_guard in_use(state.clipboard_mutex);
  state.clipboard_in_use.reset();
}

// Whether a take's session may still hand anything over: the take is the current one and running.
bool accepts_session_output(TakeState& state, const std::shared_ptr<TakeContext>& take) {
  return !take->ended() && !take->discarded && state.current() == take;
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
                        [&app, take](std::string text) { emit_asr_interim(app, *take, std::move(text)); },
                        polish_mode};
  services.start_session(std::move(request), [&app, take](StreamResult result) {
    if (!accepts_session_output(take_state_of(app), take)) {
      // The take ended (or a newer one began) before its session did: nobody waits for this any more.
      log()->info("Streaming result of ended take {} dropped", take->number);
      return;
    }
    take->hand_over(std::move(result));
    log()->info("Streaming result stored and notified");
  });
}

void emit_asr_interim(shell::App& app, const TakeContext& take, std::string text) {
  if (take.ended() || take.discarded) {
    return;  // the overlay now belongs to no take or to a newer one
  }
  if (services_of(app).window_exists(kOverlayLabel)) {
    app.emit("asr-interim", json_string(text));
  }
}

void FinalTextCallback::operator()(std::string text) const { on_streaming_final(*this, std::move(text)); }

void on_streaming_final(const FinalTextCallback& callback, std::string text) {
  auto& app = *callback.app;
  auto& take = *callback.take;
  auto& state = take_state_of(app);
  // What the session of a cancelled or otherwise ended take still hands over is not delivered.
  if (take.cancelled) {
    log()->info("ASR final of cancelled take {} dropped: {}", take.number, transcribe::clip_for_log(text));
    return;
  }
  if (!accepts_session_output(state, callback.take)) {
    log()->info("ASR final of ended take {} dropped: {}", take.number, transcribe::clip_for_log(text));
    return;
  }
  log()->info("ASR on_final callback: {}", transcribe::clip_for_log(text));
  {
    std::lock_guard lock(take.finals_mutex);
    take.finals.push_back(text);
  }
  state.FINAL_RECEIVED = true;
  take.final_received = true;
  std::string accumulated;
  {
    std::lock_guard lock(take.finals_mutex);
    for (const auto& t : take.finals) {
      accumulated += t;
    }
  }
  log()->info("ASR on_final accumulated: {}", transcribe::clip_for_log(accumulated));
  if (services_of(app).window_exists(kOverlayLabel)) {
    app.emit("asr-final", json_string(text));
  }
  {
    std::lock_guard lock(take.FINAL_TEXT.mutex);
    take.FINAL_TEXT.value = std::move(accumulated);
  }
  // Each paste delivers its own final text: the target already holds the earlier ones.
  PasteJob job{&app,          std::move(text), callback.pid, callback.direct_typing, state.paste_queue.take_ticket(),
               callback.take, callback.window};
  spawn_detached([job = std::move(job)]() mutable { instant_paste_thread(std::move(job)); });
}

void instant_paste_thread(PasteJob job) {
  auto& state = take_state_of(*job.app);
  PasteTurn turn(state.paste_queue, job.ticket);
  paste_sequence(job, PasteKind::Instant);
  auto& services = services_of(*job.app);
  if (services.window_exists(kOverlayLabel)) {
    (void)services.set_always_on_top(kOverlayLabel, false);
    (void)services.set_always_on_top(kOverlayLabel, true);
  }
}

void fallback_paste_thread(PasteJob job) {
  auto& state = take_state_of(*job.app);
  const auto& timings = state.timings;
  // The take's own flag decides; the process-wide one belongs to whichever press came last.
  auto& received = job.take->final_received;
  bool claimed = false;
  for (int check = 0; check < timings.fallback_polls; ++check) {
    if (check > 0) {
      std::this_thread::sleep_for(timings.fallback_poll_interval);
    }
    if (received) {
      log()->info("Paste (official fallback) skipped: on_final already pasted");
      break;
    }
    if (check == timings.fallback_polls - 1) {
      std::this_thread::sleep_for(timings.fallback_poll_interval);
      bool expected = false;
      if (received.compare_exchange_strong(expected, true)) {
        state.FINAL_RECEIVED = true;
        claimed = true;
      } else {
        log()->info("Paste (official fallback) skipped: on_final claimed concurrently");
      }
    }
  }
  // The ticket is passed on in every case, after the pastes before it.
  PasteTurn turn(state.paste_queue, job.ticket);
  if (claimed) {
    paste_sequence(job, PasteKind::Fallback);
  }
}

void restore_frontmost_app(shell::App& app, std::int32_t pid, std::uint64_t window) {
  if (window != 0) {
    app.post_to_main([&app, window] { activate_saved_window(app, window); });
  } else if (pid > 0) {
    app.post_to_main([&app, pid] { activate_saved_app(app, pid); });
  } else {
    log()->warn("No previous frontmost app PID saved, cannot restore focus");
  }
}

void activate_saved_app(shell::App& app, std::int32_t pid) {
  const auto activated = services_of(app).activate_app(pid);
  if (!activated) {
    log()->warn("Previous frontmost app (PID {}) no longer running", pid);
    return;
  }
  log()->debug("Activated previous app (PID {}): {}", pid, *activated);
}

void activate_saved_window(shell::App& app, std::uint64_t window) {
  const auto activated = services_of(app).activate_window(window);
  if (!activated) {
    log()->warn("Previous frontmost window ({:#x}) no longer exists", window);
    return;
  }
  log()->debug("Activated previous window ({:#x}): {}", window, *activated);
}

void restore_clipboard_after_paste(TakeContext& take) {
  std::lock_guard lock(take.CLIPBOARD_BACKUP.mutex);
  if (!take.CLIPBOARD_BACKUP.value) {
    return;
  }
  // Kept for the whole take: every clipboard paste of it gives the user's content back.
  take.CLIPBOARD_BACKUP.value->restore();
  log()->debug("[PTT] clipboard restored: {} formats", take.CLIPBOARD_BACKUP.value->formats);
}

}  // namespace velloquent::dictation
