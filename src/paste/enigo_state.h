// The one keyboard simulator of the process (EnigoState), kept in managed state behind a mutex, and
// the step that obtains it on demand for a paste or typing: created once accessibility is trusted.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "platform/keyboard.h"
#include "platform/platform.h"
#include "shell/app.h"

namespace velloquent::paste {

class EnigoState {
 public:
  // A new simulator from the platform's keyboard facility with its default settings. Does not ask
  // for accessibility.
  static std::expected<std::shared_ptr<EnigoState>, std::string> create(const platform::KeyboardFactory& factory);

  explicit EnigoState(std::unique_ptr<platform::Keyboard> keyboard) : keyboard_(std::move(keyboard)) {}

  // Every key event is sent while this mutex is held.
  std::mutex& mutex() { return mutex_; }
  platform::Keyboard& keyboard() { return *keyboard_; }

 private:
  std::mutex mutex_;
  std::unique_ptr<platform::Keyboard> keyboard_;
};

// The platform bundle from managed state. Its absence is an invariant violation: the process ends.
platform::Platform& platform_of(shell::App& app);

// The simulator, held locked for the caller's whole operation.
struct LockedKeyboard {
  std::shared_ptr<EnigoState> state;
  std::unique_lock<std::mutex> lock;
  platform::Keyboard& keyboard() { return state->keyboard(); }
};

// Looks EnigoState up, creating and placing it when missing and accessibility is trusted, then
// locks it. log_auto_init logs the creation (the paste path does, typing does not).
std::expected<LockedKeyboard, std::string> obtain_keyboard(shell::App& app, bool log_auto_init);

}  // namespace velloquent::paste
