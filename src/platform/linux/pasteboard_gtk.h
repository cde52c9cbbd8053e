// The pasteboard on X11: the CLIPBOARD selection through GTK. Types are the owner's targets without
// the selection bookkeeping ones; setting data takes ownership offering every type set since the
// last clear. Reads are bounded: an owner that does not answer gives nothing after a short while.
// Main thread (GTK's) only.
#pragma once

#include <memory>

#include "platform/pasteboard.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Pasteboard> make_gtk_pasteboard();

}  // namespace velloquent::platform::x11
