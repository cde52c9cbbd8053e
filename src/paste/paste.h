// Text delivery into the frontmost application: Command+V (Ctrl+V on X11) after the caller put the
// text on the clipboard, or typing the text key by key; backup and restore of every clipboard type;
// the accessibility request. All of them find the platform bundle (platform/platform.h) and
// EnigoState in the App's managed state.
// The dictation flow: start_recording calls backup_clipboard(app) from the press thread; a paste
// thread either calls type_text_directly(app, text), or writes the text to the clipboard, waits and
// calls simulate_paste(app), then restore_clipboard(app, entries) with the take's backup. Start-up
// and the initialize_enigo command create the simulator with
//   app.state().manage<EnigoState>(*EnigoState::create(platform.make_keyboard));
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paste/enigo_state.h"
#include "paste/paste_chord.h"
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

// Every type of the clipboard with data, in its order; nullopt when none. Runs on the main thread.
std::optional<std::vector<ClipboardEntry>> backup_clipboard(shell::App& app);
std::optional<std::vector<ClipboardEntry>> read_pasteboard_entries(shell::App& app);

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
