// The pasteboard on X11: the CLIPBOARD selection through GTK. A read asks the owner for its targets
// and then, all at once, for every content target (platform/selection_targets): nothing waits for
// the answers, which come back through the main loop; the targets are asked of the owner that held
// the clipboard when the read began, never of one that took it meanwhile. Setting data takes
// ownership offering every type set since the last clear. Main thread (GTK's) only.
#pragma once

#include <memory>

#include "platform/pasteboard.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Pasteboard> make_gtk_pasteboard();

}  // namespace velloquent::platform::x11
