// The Linux platform bundle: X11 key synthesis and key monitor sharing one ledger, the GTK
// clipboard, EWMH workspace, GDK screens, XTEST trust and the sound server's answer for the
// microphone. Nothing connects until first used. post_to_main queues work for the GTK main thread.
#pragma once

#include <memory>

#include "platform/linux/key_monitor_x11.h"
#include "platform/platform.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Platform> make_linux_platform(Poster post_to_main);

}  // namespace velloquent::platform::x11
