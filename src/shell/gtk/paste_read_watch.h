// The paste text while this process owns CLIPBOARD (and PRIMARY) with it, and the watch of the
// selection requests made for it: every request that passes through GDK is noted with its time,
// whether the paste's target made it and whether it asked for the text itself, so that a paste
// thread can wait until the target's reads are over (the verdict is shell/paste_reads).
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/gtk/selection_gtk.h"
#include "shell/paste_reads.h"
#include "shell/plugins.h"

namespace velloquent::shell::gtk {

struct PasteOffer {
  PasteOffer(std::string t, std::uint64_t target, Selection w) : text(std::move(t)), target_client(target), watched(w) {}
  const std::string text;
  const std::uint64_t target_client;  // 0: unknown, every other client's request counts
  const Selection watched;            // the selection the paste chord pastes from
  std::uint64_t own_client = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PasteRead> reads;
  std::array<bool, 2> ours{false, false};  // false once that ownership ended (replaced by us or another client)
};

class PasteReadWatch {
 public:
  PasteReadWatch() = default;
  PasteReadWatch(const PasteReadWatch&) = delete;
  PasteReadWatch& operator=(const PasteReadWatch&) = delete;
  ~PasteReadWatch();

  // Main thread: from now on every X event passes the watch (once installed it stays).
  void install();
  // The offer whose requests are noted from now on (the last paste text written).
  void watch(std::shared_ptr<PasteOffer> offer);
  std::shared_ptr<PasteOffer> current() const;

  // Any thread but the main one (which serves the requests): blocks until the target's reads of the
  // offer since `sent` are over, the deadline passed or the text left the selection it is pasted from.
  static PasteReads wait(PasteOffer& offer, PasteClock::time_point sent, std::chrono::milliseconds quiet,
                         std::chrono::milliseconds deadline);

 private:
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data);
  void note_request(const XSelectionRequestEvent& request);

  mutable std::mutex mutex_;
  std::shared_ptr<PasteOffer> offer_;
  bool installed_ = false;  // main thread
};

}  // namespace velloquent::shell::gtk
