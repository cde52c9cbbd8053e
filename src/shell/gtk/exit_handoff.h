// The clipboard at exit. The hand-off: what this process holds on CLIPBOARD, when it is the user's
// (shell/clipboard_handback decides), goes to the clipboard manager through the freedesktop
// SAVE_TARGETS convention, bounded by us rather than by GTK's own ten-second store. The release:
// every selection still ours is given up with the time we took it, after the requests already
// queued are answered, and the display connection is closed. Main thread (GTK's) only.
#pragma once

#include <gtk/gtk.h>

#include <chrono>

namespace velloquent::shell::gtk {

// The longest the hand-off may take: a manager that owns CLIPBOARD_MANAGER but never answers
// (xfce4-clipman) is not waited for longer.
inline constexpr auto STORE_FOR_EXIT_LIMIT = std::chrono::milliseconds(1000);
// At the final release: how long the requests that were already queued are answered.
inline constexpr auto RELEASE_SERVE_LIMIT = std::chrono::milliseconds(200);

class ManagerHandoff {
 public:
  // holds_paste_text: whether what we hold on CLIPBOARD is the text of a paste.
  void hand_to_manager(bool holds_paste_text);

 private:
  GtkWidget* requestor_ = nullptr;  // receives the manager's answer
  bool stored_ = false;
};

// The last call before the process ends: the display is unusable afterwards.
void release_selections();

}  // namespace velloquent::shell::gtk
