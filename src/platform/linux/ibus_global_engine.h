// ibus through libibus on its own bus: where the bus is (its address file, whose daemon must still
// run), the global engine (which every input context uses), setting it, and ibus' keyboard-layout
// engines, with the one that matches the X server's layout in force. Every call is bounded.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_method.h"
#include "platform/linux/glib_bounded.h"
#include "platform/linux/input_method_rules.h"

struct _IBusBus;
struct _XDisplay;

namespace velloquent::platform::linux_im {

class IbusGlobalEngine {
 public:
  IbusGlobalEngine(BoundedContext& context, std::chrono::milliseconds timeout);
  ~IbusGlobalEngine();
  IbusGlobalEngine(const IbusGlobalEngine&) = delete;
  IbusGlobalEngine& operator=(const IbusGlobalEngine&) = delete;

  // nullopt when ibus does not run. With an engine on, its layout engine is looked up too.
  std::optional<FrameworkState> probe();
  // The bus address of the daemon running now; empty when none runs.
  std::string address();
  // The global engine's name ("" when none is set yet).
  std::expected<std::string, std::string> global_engine();
  std::expected<void, std::string> set_global_engine(const std::string& name);
  // Connects and reads the layout engines ahead of the first take that needs them (start-up).
  void warm_up();

 private:
  // The connection, made when missing; nullptr with `problem` empty when ibus does not run.
  _IBusBus* connect(std::string& problem);
  // ibus' layout engines, read on first need; nullptr when ibus did not list them.
  const std::vector<EngineLayout>* layout_engines(_IBusBus* bus);

  BoundedContext& context_;
  std::chrono::milliseconds timeout_;
  _IBusBus* bus_ = nullptr;
  std::string bus_address_;
  // ibus' layout engines, read once per connection.
  std::optional<std::vector<EngineLayout>> engines_;
  // The X server whose layout is read, opened on first need.
  _XDisplay* display_ = nullptr;
};

}  // namespace velloquent::platform::linux_im
