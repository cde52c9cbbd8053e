// The platform bundle: one value holding every OS facility the core calls. Start-up builds it (the
// Linux one, or a fake in tests) and places it into managed state as platform::Platform; paste,
// hotkey and the dictation flow look it up there:
//   app.state().manage<platform::Platform>(platform::x11::make_linux_platform());   // start-up
//   auto& screens = *app.state().get<platform::Platform>()->screens;               // any user
// Apart from make_keyboard's keyboards, the microphone and the input methods (never on the main
// thread), every facility is main-thread only.
#pragma once

#include <memory>

#include "platform/input_method.h"
#include "platform/key_monitor.h"
#include "platform/keyboard.h"
#include "platform/pasteboard.h"
#include "platform/permissions.h"
#include "platform/screens.h"
#include "platform/workspace.h"

namespace velloquent::platform {

struct Platform {
  std::shared_ptr<Pasteboard> pasteboard;
  KeyboardFactory make_keyboard;
  std::shared_ptr<KeyMonitorSource> key_monitor;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Screens> screens;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<Microphone> microphone;
  // May be null: no input-method framework is ever looked for.
  std::shared_ptr<InputMethods> input_methods;
};

}  // namespace velloquent::platform
