// The Linux platform bundle: X11 key synthesis and key monitor sharing one ledger, the GTK
// clipboard, EWMH workspace, GDK screens, XTEST trust, the sound server's answer for the
// microphone and the input-method frameworks (fcitx5, ibus; their hold record in the data folder). Nothing connects
// until first used. The clipboard, workspace, screens and the key monitor run on the GTK main thread (the one running
// GLib's default main context).
#pragma once

#include <memory>

#include "platform/platform.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Platform> make_linux_platform();

}  // namespace velloquent::platform::x11
