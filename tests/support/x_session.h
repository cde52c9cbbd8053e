// Test support: a private X server (Xvfb) with an optional window manager (openbox) and D-Bus
// session bus, all started for one test program and stopped by pid when it ends.
#pragma once

#include <string>

#include "support/process.h"

namespace velloquent::testing {

class XSession {
 public:
  struct Options {
    bool window_manager = true;
    bool dbus = true;
    std::string screen = "1280x800x24";
  };
  explicit XSession(const Options& options);
  XSession() : XSession(Options{}) {}
  ~XSession();

  // ":N" of the server.
  const std::string& display() const { return display_; }
  // The D-Bus session address, empty without dbus.
  const std::string& dbus_address() const { return dbus_address_; }
  // Sets DISPLAY (and DBUS_SESSION_BUS_ADDRESS) in this process, for in-process X clients.
  void export_to_environment() const;
  // Environment for children started against this session.
  std::map<std::string, std::string> environment() const;

 private:
  TempDir dir_;
  Child xvfb_;
  Child dbus_;
  Child wm_;
  std::string display_;
  std::string dbus_address_;
};

}  // namespace velloquent::testing
