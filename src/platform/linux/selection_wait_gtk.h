// Reads of a selection's owner through GTK, each bounded: an owner that never answers (a hung
// application) holds a read for SELECTION_READ_LIMIT, not for GTK's own half a minute. The main
// context keeps being served while a read waits (requests for what this process owns are answered
// meanwhile), so a read is a nested main loop; work that must not run inside one (the quit, which
// waits for threads that wait on the read) is deferred until the outermost read has returned.
// Main thread (GTK's) only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velloquent::platform::x11 {

inline constexpr auto SELECTION_READ_LIMIT = std::chrono::milliseconds(1500);

// What the owner gave for one target.
struct SelectionData {
  int format = 8;
  std::vector<std::uint8_t> bytes;
};

// The owner's targets by name, in its order; nullopt when it gave none within the limit (or there
// is no owner).
std::optional<std::vector<std::string>> read_target_names(GtkClipboard* clipboard,
                                                          std::chrono::milliseconds limit = SELECTION_READ_LIMIT);
// The owner's data for one target; nullopt when it gave none within the limit.
std::optional<SelectionData> read_target(GtkClipboard* clipboard, const std::string& target,
                                         std::chrono::milliseconds limit = SELECTION_READ_LIMIT);

// Whether the main thread is inside one of these reads right now.
bool inside_selection_read();
// Runs work from the main loop once no read is under way: queued at once when none is, otherwise
// when the outermost one returns.
void after_selection_reads(std::function<void()> work);

}  // namespace velloquent::platform::x11
