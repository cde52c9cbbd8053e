// The start of a take: the native key's press and release callbacks, the press thread both input
// paths share, and start_recording, which remembers the frontmost application, saves the clipboard,
// hides the main window, opens the overlay, plays the start cue, starts the streaming session and the
// recorder and registers Escape.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dictation/take_state.h"
#include "shell/app.h"

namespace velloquent::dictation {

inline constexpr float START_CUE_FIRST_HZ = 523.0f;
inline constexpr float START_CUE_SECOND_HZ = 659.0f;

void on_ptt_press(shell::App& app);
void on_ptt_release(shell::App& app);
void ptt_press_thread(shell::App& app, Press press);
void start_recording(shell::App& app, Press press);

// What a start found in front: the application's process id, or, for an application whose window
// names no process, that window's id; both 0 when nothing was found.
struct FrontmostFound {
  std::int32_t pid = 0;
  std::uint64_t window = 0;
};

// Finds the frontmost application and stores its process id into the take's FRONTMOST_PID, or the
// window into FRONTMOST_WINDOW when it names no process. Main thread.
FrontmostFound capture_frontmost_app(shell::App& app, TakeContext& take);
// Main thread.
void set_overlay_collection_behavior(shell::App& app);

}  // namespace velloquent::dictation
