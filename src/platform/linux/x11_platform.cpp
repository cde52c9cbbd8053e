/*
 * Assembles the Linux Platform from its X11, GTK, GDK and input-method parts. One input ledger is
 * shared by the key monitor and every keyboard that make_keyboard creates, because the factory
 * captures that ledger. The input-method hold record lives under the data directory.
 */
#include "platform/linux/x11_platform.h"

#include "base/data_dir.h"
#include "platform/linux/frontmost_x11.h"
#include "platform/linux/input_method_linux.h"
#include "platform/linux/key_monitor_x11.h"
#include "platform/linux/keyboard_x11.h"
#include "platform/linux/pasteboard_gtk.h"
#include "platform/linux/screens_gdk.h"
#include "platform/linux/x11_permissions.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Platform> make_linux_platform() {
  auto ledger = shared_input_ledger();
  auto p = std::make_shared<Platform>();
  p->pasteboard = make_gtk_pasteboard();
  p->make_keyboard = [ledger] { return make_xtest_keyboard(ledger); };
  p->key_monitor = make_xinput_key_monitor(ledger);
  p->workspace = make_ewmh_workspace();
  p->screens = make_gdk_screens();
  p->accessibility = make_xtest_accessibility();
  p->microphone = make_sound_server_microphone();
  p->input_methods = linux_im::make_linux_input_methods(base::data_dir() / "input-method-hold");
  return p;
}

}  // namespace velloquent::platform::x11
