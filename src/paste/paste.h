// Text delivery into the frontmost application: Command+V (Ctrl+V on X11) after the caller put the
// text on the clipboard, or typing the text key by key; backup and restore of every clipboard type;
// the accessibility request. All of them find the platform bundle (platform/platform.h) and
// EnigoState in the App's managed state.
// The dictation flow: start_recording begins read_clipboard(app) from the press thread and goes on
// without waiting for the clipboard's owner; a paste thread either calls type_text_directly(app,
// text), or takes what the read has brought by then, writes the text to the clipboard, waits and
// calls simulate_paste(app), then restore_clipboard(app, entries) with the take's backup. Start-up
// and the initialize_enigo command create the simulator with
//   app.state().manage<EnigoState>(*EnigoState::create(platform.make_keyboard));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paste/enigo_state.h"
#include "paste/paste_chord.h"
#include "platform/selection_targets.h"
#include "shell/app.h"

namespace velloquent::paste {

// Pauses of the paste chord and of typing.
inline constexpr auto PASTE_KEY_PAUSE = std::chrono::milliseconds(20);
inline constexpr auto TYPE_CHAR_PAUSE = std::chrono::milliseconds(5);
inline constexpr auto TYPE_SHIFT_PAUSE = std::chrono::milliseconds(5);
// macOS key codes of V, clicked in the paste chord, and of Help (Insert on PC keyboards).
inline constexpr std::uint16_t KEY_V = 9;
inline constexpr std::uint16_t KEY_INSERT = 114;

// One saved clipboard type: its identifier (UTF-8) and its bytes (never empty in a backup).
struct ClipboardEntry {
  std::string uti;
  std::vector<std::uint8_t> data;
};

// Sends the paste chord (Command+V unless told otherwise) on the calling thread (a paste thread).
// Takes EnigoState's lock for the whole chord.
std::expected<void, std::string> simulate_paste(shell::App& app, PasteChord chord = PasteChord::CtrlV);

// Types text key by key on the main thread; a caller elsewhere blocks until it is done. A failed
// character is logged and skipped, and the rest still typed; the text then comes back as an error
// naming what was not typed, as do the errors of obtaining the simulator and a quit that stopped
// the typing.
std::expected<void, std::string> type_text_directly(shell::App& app, std::string_view text);
// The body of type_text_directly; call on the main thread.
std::expected<void, std::string> type_text_on_main_thread(shell::App& app, std::string_view text);

// The longest a reader of the clipboard waits for its owner, for the whole of one read.
inline constexpr auto CLIPBOARD_READ_LIMIT = platform::SELECTION_READ_LIMIT;

// What a read of the clipboard has brought so far.
struct ClipboardSnapshot {
  bool owned = false;       // somebody owned the clipboard when the read began
  bool paste_text = false;  // it held the text of our own paste: nothing of the user's was read
  bool complete = false;    // the owner has answered every request (or there was nothing to ask)
  // Every content type that came with data, in the owner's order; nullopt when none did.
  std::optional<std::vector<ClipboardEntry>> entries;
};

// A read of the whole clipboard, begun from any thread: the owner answers on the main thread while
// the caller goes on, and each waiter takes what has come by its own bound.
class ClipboardRead {
 public:
  // Blocks until the read is complete or `until` passes, then tells what has come. Never on the main
  // thread while the read is under way: the answers arrive there.
  ClipboardSnapshot wait_until(std::chrono::steady_clock::time_point until) const;
  // Main thread (the pasteboard's reports).
  void update(ClipboardSnapshot snapshot);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ClipboardSnapshot snapshot_;
};

// Begins reading every content type of the clipboard and returns at once. Our own paste text on the
// clipboard is not the user's content: such a read ends at once with nothing. A read whose main-thread
// work is dropped unrun ends at once too.
std::shared_ptr<ClipboardRead> read_clipboard(shell::App& app);
// A whole read waited for, at most CLIPBOARD_READ_LIMIT: the entries, nullopt when none came. Not on
// the main thread.
std::optional<std::vector<ClipboardEntry>> backup_clipboard(shell::App& app);

// Clears the clipboard and writes every entry back. Failures are only logged. Main thread.
void restore_clipboard(shell::App& app, const std::vector<ClipboardEntry>& entries);
void write_pasteboard_entries(shell::App& app, const std::vector<ClipboardEntry>& entries);

// At quit: the simulator, if there is one, gives back at once the keys it borrowed for typing, so
// that the user's keyboard mapping is whole again even though the process ends without tearing the
// simulator down. Does not wait for a paste or typing in progress.
void give_back_borrowed_keys(shell::App& app);
// The input-method engine held off for a typing, if one is, goes back (at the end of the typing, and
// at quit without waiting for a typing in progress). Bounded; nothing when none is held.
std::expected<void, std::string> give_back_input_method(shell::App& app);

// Whether the process is trusted for key synthesis, asking the system's prompt when it is not.
bool request_accessibility_with_prompt(shell::App& app);

}  // namespace velloquent::paste
