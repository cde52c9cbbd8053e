// The quit signals (SIGTERM, SIGINT, SIGHUP) of the GTK framework. Our own handler marks the quit
// requested at once (shell/quit_request.h), so that main-thread work in progress sees it at its next
// step, and wakes the main loop through a pipe, whose source then quits the app the way the tray
// does. A signal that was ignored when the process started (nohup) stays ignored.
#pragma once

#include <glib.h>

#include <csignal>
#include <functional>
#include <utility>
#include <vector>

namespace velloquent::shell::gtk {

class QuitSignals {
 public:
  // Installs the handlers; on_quit runs on the main loop, once for every signal that came.
  explicit QuitSignals(std::function<void()> on_quit);
  // Puts back the dispositions found at construction and closes the pipe.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  static gboolean on_wake(gint fd, GIOCondition condition, gpointer data);

  std::function<void()> on_quit_;
  int read_fd_ = -1;
  guint source_ = 0;
  // The signals we handle, with the dispositions found before ours.
  std::vector<std::pair<int, struct sigaction>> installed_;
};

}  // namespace velloquent::shell::gtk
