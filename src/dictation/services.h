// What a take needs from the rest of the system, as one bundle of operations kept in managed state:
// windows, clipboard and keyboard delivery, the frontmost application, screens, global shortcuts, the
// streaming session, the history and the cues. Start-up binds them to the real modules; tests bind
// them to doubles.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture.h"
#include "paste/paste_chord.h"
#include "platform/input_method.h"
#include "shell/plugins.h"

namespace velloquent::dictation {

using Outcome = std::expected<void, std::string>;

// A rectangle in points.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// What the screens report, in the native space: origin at the lower-left of the primary screen, y up.
struct ScreenInfo {
  std::optional<std::pair<double, double>> mouse;  // pointer x, y
  std::vector<Rect> frames;                        // index 0 is the primary screen
  // The main display's monitor: position and size in device pixels, and its scale factor.
  std::optional<Rect> main_monitor_pixels;
  double main_monitor_scale = 1.0;
  // The primary screen's top-left corner in the space windows are placed in (the root window's on
  // X11, where the primary need not sit at the origin).
  std::pair<double, double> primary_origin{0, 0};
};

// The user's clipboard as saved at the start of a take: how many formats it held and how to put
// them back (on the main thread).
struct SavedClipboard {
  std::size_t formats = 0;
  std::function<void()> restore;
};

// What a read of the clipboard has brought by the time its reader stopped waiting.
struct ClipboardFound {
  bool owned = false;                   // somebody owned the clipboard when the read began
  bool paste_text = false;              // it held the text of our own paste, not the user's content
  bool complete = false;                // the owner answered every request in time
  std::optional<SavedClipboard> saved;  // what came, none when nothing did
};

// A read of the clipboard under way on the main thread: each call waits until the owner has answered
// every request or `until` passes, and tells what has come by then. Never on the main thread.
using ClipboardWait = std::function<ClipboardFound(std::chrono::steady_clock::time_point until)>;

// The window in front when a paste is sent: its X id (0 when unknown) and its WM_CLASS names, and
// those of the window inside it holding the keyboard focus, when it has its own (else empty).
struct TargetWindow {
  std::uint64_t id = 0;
  std::string instance;
  std::string wm_class;
  std::string focus_instance;
  std::string focus_class;
};

// The overlay's build description; the rest of its properties are fixed by the window binding.
struct OverlayRequest {
  std::string label;
  std::string url;
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
};

// A streaming session's outcome: its text or its error text.
using StreamResult = std::expected<std::string, std::string>;
using TextCallback = std::function<void(std::string)>;

struct StreamRequest {
  audio::PcmReceiver pcm;
  std::string token;
  std::optional<std::string> language;
  TextCallback on_final;
  TextCallback on_interim;
  bool polish_mode = false;
};

struct Services {
  // Windows by label. Any thread.
  std::function<bool(std::string_view label)> window_exists;
  std::function<std::expected<bool, std::string>(std::string_view label)> window_visible;
  std::function<Outcome(std::string_view label)> show_window;
  std::function<Outcome(std::string_view label)> hide_window;
  std::function<Outcome(std::string_view label)> close_window;
  std::function<Outcome(std::string_view label, bool on_top)> set_always_on_top;
  std::function<Outcome(const OverlayRequest&)> build_overlay;
  // Keeps the window on every workspace and above full-screen windows. Main thread.
  std::function<void(std::string_view label)> apply_collection_behavior;

  // Main thread only.
  std::function<std::optional<std::int32_t>()> frontmost_pid;
  // nullopt when no such application runs, otherwise whether the activation was sent.
  std::function<std::optional<bool>(std::int32_t pid)> activate_app;
  // The same for a top-level window by its id (one whose application names no process id).
  std::function<std::optional<bool>(std::uint64_t window)> activate_window;
  std::function<ScreenInfo()> screens;

  // Delivery. read_clipboard begins a read of the whole clipboard and returns at once, whatever its
  // owner does; the others may run anywhere.
  std::function<ClipboardWait()> read_clipboard;
  // The window in front right now (the paste's target), nullopt when none is known.
  std::function<std::optional<TargetWindow>()> paste_target;
  // Puts paste text on the clipboard (and on PRIMARY too when asked) for the window `target` (0:
  // unknown); from now on the selection requests for it are recorded. An error: the clipboard does
  // not hold the text.
  std::function<Outcome(const std::string& text, std::uint64_t target, bool primary_too)> write_clipboard_text;
  // Blocks until the target's reads of that text since `sent` are over: it fetched it and then read
  // nothing for `quiet`, or `deadline` after `sent` passed, or the text left the clipboard. Never on
  // the main thread, which serves the reads.
  std::function<shell::PasteReads(std::chrono::steady_clock::time_point sent, std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds deadline)>
      wait_paste_reads;
  // Ends the clipboard's part of a paste (PRIMARY gets back what it held).
  std::function<void()> end_paste;
  // How often the clipboard has changed hands so far: a count that differs from the one read with
  // the backup means the user may have copied something since. Any thread.
  std::function<std::uint64_t()> clipboard_change_count;
  // After a paste: whether another client has taken the clipboard from the paste text with content
  // of its own (the user's newest copy, which stays); one that only offers the paste text again (a
  // clipboard manager) does not count. Any thread.
  std::function<bool()> clipboard_taken_from_paste;
  std::function<Outcome(paste::PasteChord chord)> simulate_paste;
  std::function<Outcome(const std::string& text)> type_text;
  // The input-method frameworks running and whether their engines are on for the window in front
  // (every call bounded); holding an engine off for a typing, and giving it back. Never on the main
  // thread.
  std::function<platform::InputMethodProbe()> probe_input_methods;
  std::function<Outcome(const platform::FrameworkState& state)> hold_input_method;
  std::function<Outcome()> give_back_input_method;

  // Global shortcuts by their settings text. parse answers the parse error.
  std::function<Outcome(std::string_view text)> parse_shortcut;
  std::function<Outcome(std::string_view text, std::function<void(bool pressed)> handler)> register_shortcut;
  std::function<Outcome(std::string_view text)> unregister_shortcut;
  // While true the native push-to-talk key starts no take.
  std::function<void(bool paused)> set_native_hotkey_paused;
  // The web-address shortcut's action.
  std::function<void()> open_web_window;

  // The streaming session: started on the runtime, done called once with its result.
  std::function<void(StreamRequest request, std::function<void(StreamResult)> done)> start_session;
  std::function<std::string()> access_token;

  std::function<Outcome(const std::string& text, const std::string& model, std::optional<std::int64_t> duration_ms)>
      add_history_entry;

  // Cues: the start cue blocks until played (or its wait ends); the stop cue returns at once.
  std::function<void()> play_start_cue;
  std::function<void()> play_stop_cue;
};

// The names of the operations that are not bound, in declaration order; empty when all are.
std::vector<std::string> unbound_services(const Services& services);

}  // namespace velloquent::dictation
