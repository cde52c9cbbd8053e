// The user's hands on the keyboard of a test's X session: keys pressed and released through XTEST on a
// connection of the test's own, and the server's view of which keys are down. Kept apart from the test
// sources so that Xlib's macros stay out of them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace velloquent::testing {

class UserKeyboard {
 public:
  // Connects to display; throws std::runtime_error when it cannot.
  explicit UserKeyboard(const std::string& display);
  ~UserKeyboard();
  UserKeyboard(const UserKeyboard&) = delete;
  UserKeyboard& operator=(const UserKeyboard&) = delete;

  // keysym is an X keysym name ("Control_R"); false when the keyboard has no key for it.
  bool press(const std::string& keysym);
  bool release(const std::string& keysym);
  bool is_down(const std::string& keysym);
  // Waits, asking the server every half millisecond, until the key is down; false at the deadline. For keys
  // that another client holds only for a few milliseconds.
  bool wait_down(const std::string& keysym, std::chrono::milliseconds timeout);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace velloquent::testing
