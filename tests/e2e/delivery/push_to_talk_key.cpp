/*
 * Fakes presses and releases of Right Control through XTest on a connection of its own to the
 * named display. The constructor opens that connection and looks up the key's code; ok() tells
 * whether both succeeded, and the destructor closes the connection.
 */
#include "push_to_talk_key.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velloquent::testing {

struct PushToTalkKey::Connection {
  Display* display = nullptr;
  KeyCode code = 0;

  // The clock is read before the event is sent, and XSync returns only once the server has handled
  // it.
  std::chrono::steady_clock::time_point send(bool down) const {
    const auto at = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    return at;
  }
};

PushToTalkKey::PushToTalkKey(const std::string& display) : connection_(new Connection) {
  connection_->display = XOpenDisplay(display.c_str());
  if (connection_->display != nullptr) connection_->code = XKeysymToKeycode(connection_->display, XK_Control_R);
}

PushToTalkKey::~PushToTalkKey() {
  if (connection_->display != nullptr) XCloseDisplay(connection_->display);
  delete connection_;
}

bool PushToTalkKey::ok() const { return connection_->display != nullptr && connection_->code != 0; }

std::chrono::steady_clock::time_point PushToTalkKey::press() { return connection_->send(true); }

void PushToTalkKey::release() { (void)connection_->send(false); }

}  // namespace velloquent::testing
