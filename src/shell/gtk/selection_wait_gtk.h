// Reads of a selection's owner through GTK for the shell's clipboard parts (the look after a paste,
// PRIMARY's save, the hand-off at quit), each bounded: an owner that never answers (a hung
// application) holds a read for what is left of its ReadBound, not for GTK's own half a minute. The
// main context keeps being served while a read waits (requests for what this process owns are
// answered meanwhile), so a read is a nested main loop; work that must not run inside one (the quit,
// which waits for threads that wait on the read) is deferred until the outermost read has returned.
// Main thread (GTK's) only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/selection_targets.h"

namespace velloquent::shell::gtk {

// One bound over the several reads of one look at a selection (its targets, then their data): each
// read gets what is left of it.
class ReadBound {
 public:
  explicit ReadBound(std::chrono::milliseconds whole = platform::SELECTION_READ_LIMIT)
      : until_(std::chrono::steady_clock::now() + whole) {}
  // What is left, zero once the bound has passed.
  std::chrono::milliseconds left() const;

 private:
  std::chrono::steady_clock::time_point until_;
};

// What the owner gave for one target.
struct SelectionData {
  int format = 8;
  std::vector<std::uint8_t> bytes;
};

// The owner's targets by name, in its order; nullopt when it gave none within what is left of the
// bound (or there is no owner). A bound that has passed asks nothing.
std::optional<std::vector<std::string>> read_target_names(GtkClipboard* clipboard, const ReadBound& bound);
// The owner's data for one target; nullopt when it gave none within what is left of the bound.
std::optional<SelectionData> read_target(GtkClipboard* clipboard, const std::string& target, const ReadBound& bound);

// Whether the main thread is inside one of these reads right now.
bool inside_selection_read();
// Runs work from the main loop once no read is under way: queued at once when none is, otherwise
// when the outermost one returns.
void after_selection_reads(std::function<void()> work);

}  // namespace velloquent::shell::gtk
