/*
 * Makes a test act as the user's hands on an X server: keys are pressed and released through XTEST
 * on a connection the keyboard opens itself, and the server's keymap is read to tell which keys
 * are down. Each keysym name becomes a keycode first; a name with no symbol, or no key on the
 * keyboard, gives 0, and then press, release and is_down all return false. wait_down repeats
 * is_down every 500 microseconds until it succeeds or the deadline passes.
 */
#include "user_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <stdexcept>
#include <thread>

namespace velloquent::testing {

namespace {
// Between two questions to the server in wait_down: far below the few milliseconds it is used for.
constexpr auto kPoll = std::chrono::microseconds(500);
}  // namespace

struct UserKeyboard::Connection {
  struct Closer {
    // The deleter lets the unique_ptr close the display; unique_ptr never calls it while the
    // pointer is null, so a failed open needs no check here.
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, Closer> display;

  int keycode(const std::string& keysym) const {
    const KeySym sym = XStringToKeysym(keysym.c_str());
    return sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
  }
  bool send(const std::string& keysym, bool press) const {
    const int kc = keycode(keysym);
    if (kc == 0) return false;
    XTestFakeKeyEvent(display.get(), static_cast<unsigned>(kc), press ? True : False, CurrentTime);
    // Without the flush the fake event could stay in Xlib's output buffer, and the server would
    // not see the key change until some later request.
    XFlush(display.get());
    return true;
  }
};

UserKeyboard::UserKeyboard(const std::string& display) : connection_(std::make_unique<Connection>()) {
  connection_->display.reset(XOpenDisplay(display.c_str()));
  // If the constructor throws here, connection_ is still destroyed, and the null display is never
  // closed.
  if (!connection_->display) throw std::runtime_error("cannot open X display " + display);
}

UserKeyboard::~UserKeyboard() = default;

bool UserKeyboard::press(const std::string& keysym) { return connection_->send(keysym, true); }

bool UserKeyboard::release(const std::string& keysym) { return connection_->send(keysym, false); }

bool UserKeyboard::is_down(const std::string& keysym) {
  const int kc = connection_->keycode(keysym);
  std::array<char, 32> keys{};
  XQueryKeymap(connection_->display.get(), keys.data());
  // XQueryKeymap fills 32 bytes, one bit per keycode 0 to 255; keycode 37, for example, is byte 4,
  // bit 5.
  return kc != 0 && (keys[static_cast<std::size_t>(kc / 8)] & (1 << (kc % 8))) != 0;
}

bool UserKeyboard::wait_down(const std::string& keysym, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The key is checked before any sleep, so a key that is already down returns at once; a zero
  // timeout never enters the loop and returns false.
  while (std::chrono::steady_clock::now() < deadline) {
    if (is_down(keysym)) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

}  // namespace velloquent::testing
