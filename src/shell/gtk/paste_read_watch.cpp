#include "shell/gtk/paste_read_watch.h"

#include <algorithm>

#include "platform/selection_targets.h"
#include "shell/gtk/x11_client_id.h"

namespace velloquent::shell::gtk {

PasteReadWatch::~PasteReadWatch() {
  if (installed_) gdk_window_remove_filter(nullptr, &PasteReadWatch::on_x_event, this);
}

void PasteReadWatch::install() {
  if (installed_) return;
  // Every X event passes this filter before GDK translates it: the selection requests show their
  // requestor window here, which GTK's get callback hides.
  gdk_window_add_filter(nullptr, &PasteReadWatch::on_x_event, this);
  installed_ = true;
}

void PasteReadWatch::watch(std::shared_ptr<PasteOffer> offer) {
  std::lock_guard lock(mutex_);
  offer_ = std::move(offer);
}

std::shared_ptr<PasteOffer> PasteReadWatch::current() const {
  std::lock_guard lock(mutex_);
  return offer_;
}

GdkFilterReturn PasteReadWatch::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type == SelectionRequest) static_cast<PasteReadWatch*>(data)->note_request(event->xselectionrequest);
  return GDK_FILTER_CONTINUE;
}

void PasteReadWatch::note_request(const XSelectionRequestEvent& request) {
  Selection s;
  if (request.selection == gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD)) {
    s = kClipboard;
  } else if (request.selection == gdk_x11_atom_to_xatom(GDK_SELECTION_PRIMARY)) {
    s = kPrimary;
  } else {
    return;
  }
  auto offer = current();
  if (!offer) return;
  Display* d = x_display();
  if (d == nullptr) return;
  // GDK keeps the names of the atoms it met: no round trip to the server here.
  gchar* name = gdk_atom_name(gdk_x11_xatom_to_atom_for_display(gdk_display_get_default(), request.target));
  const std::string target = name != nullptr ? name : "";
  g_free(name);
  const std::uint64_t client = x_client_of(d, request.requestor);
  std::lock_guard lock(offer->mutex);
  if (!offer->ours[s]) return;
  PasteRead read;
  read.at = PasteClock::now();
  read.from_target = offer->target_client != 0 ? client == offer->target_client : client != offer->own_client;
  // MULTIPLE carries the targets it asks for inside: it is a fetch.
  read.data = target == "MULTIPLE" || platform::is_content_target(target);
  offer->reads.push_back(read);
  offer->changed.notify_all();
}

PasteReads PasteReadWatch::wait(PasteOffer& offer, PasteClock::time_point sent, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds deadline) {
  std::unique_lock lock(offer.mutex);
  while (true) {
    std::vector<PasteRead> since;
    for (const auto& r : offer.reads) {
      if (r.at >= sent) since.push_back(r);
    }
    const auto verdict = judge_paste_reads(since, sent, PasteClock::now(), quiet, deadline);
    switch (verdict.state) {
      case PasteReadsState::Settled:
        return PasteReads::Settled;
      case PasteReadsState::Unsettled:
        return PasteReads::Unsettled;
      case PasteReadsState::NotFetched:
        return PasteReads::NotFetched;
      case PasteReadsState::Waiting:
        break;
    }
    if (!offer.ours[offer.watched]) {
      // Nobody reads the text from us any more: the reads are over.
      const bool fetched =
          std::any_of(since.begin(), since.end(), [](const auto& r) { return r.from_target && r.data; });
      return fetched ? PasteReads::Settled : PasteReads::Lost;
    }
    offer.changed.wait_until(lock, verdict.until);
  }
}

}  // namespace velloquent::shell::gtk
