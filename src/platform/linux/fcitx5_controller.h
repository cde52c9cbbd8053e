// fcitx5 through its controller on the session bus (name org.fcitx.Fcitx5, object /controller,
// interface org.fcitx.Fcitx.Controller1): whether it runs (its name has an owner) and whether its
// engine is on for the window in front (State, CurrentInputMethod). Every call is bounded; none
// starts the daemon through bus activation.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>

#include "platform/input_method.h"
#include "platform/linux/glib_bounded.h"

namespace velloquent::platform::linux_im {

class Fcitx5Controller {
 public:
  Fcitx5Controller(BoundedContext& context, std::chrono::milliseconds timeout);
  ~Fcitx5Controller();
  Fcitx5Controller(const Fcitx5Controller&) = delete;
  Fcitx5Controller& operator=(const Fcitx5Controller&) = delete;

  // nullopt when fcitx5 does not run (or there is no session bus to find it on).
  std::optional<FrameworkState> probe();

 private:
  // The session bus, connected on first use; nullptr when there is none. Sets `problem` when it
  // did not answer in time.
  GDBusConnection* session_bus(std::string& problem);

  BoundedContext& context_;
  std::chrono::milliseconds timeout_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace velloquent::platform::linux_im
