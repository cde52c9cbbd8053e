// The input-method frameworks of the desktop (fcitx5, ibus): which of them runs, whether its engine
// is on for the window in front (turning typed keys into its own text), and holding an engine off
// for the length of a typing, given back afterwards and, for a process that died holding it, at the
// next start. Every call to a framework is bounded; one that does not answer in time counts as
// absent for that call. Any thread but the main one (the calls wait for the frameworks' answers).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace velloquent::platform {

// How long one call to a framework may take before the framework counts as not answering.
inline constexpr auto INPUT_METHOD_CALL_TIMEOUT = std::chrono::milliseconds(250);

enum class InputFramework { Fcitx5, Ibus };
const char* to_string(InputFramework framework);

// One framework found running.
struct FrameworkState {
  InputFramework framework = InputFramework::Fcitx5;
  // False: it is there but did not answer in time (why: `problem`); nothing else is known.
  bool answered = true;
  std::string problem;
  // Its engine is on: keys typed into the window in front go through it.
  bool engine_on = false;
  // The engine in use: fcitx5's current input method, ibus's global engine.
  std::string engine;
  // ibus: the keyboard-layout engine of the layout in force, to hold the engine off with (empty
  // when there is none).
  std::string layout_engine;
  bool operator==(const FrameworkState&) const = default;
};

// What runs now; empty when no framework does.
struct InputMethodProbe {
  std::vector<FrameworkState> frameworks;
  bool operator==(const InputMethodProbe&) const = default;
};

class InputMethods {
 public:
  virtual ~InputMethods() = default;
  // The frameworks running and their engines. With none running, nothing here can wait.
  virtual InputMethodProbe probe() = 0;
  // Holds the engine of `state` off (ibus: the global engine becomes its layout engine), recorded
  // first so that a next start can give it back. One hold at a time.
  virtual std::expected<void, std::string> hold_off(const FrameworkState& state) = 0;
  // Gives the held engine back, when it is still what the hold set; nothing when none is held.
  // Safe from any thread, also while a hold is in use (at quit).
  virtual std::expected<void, std::string> give_back() = 0;
  // Gives back what a process that is gone held off and left recorded, and reads ahead what the
  // first take will need (start-up); what it gave back, for the log (empty when nothing).
  virtual std::string give_back_left_over() = 0;
};

}  // namespace velloquent::platform
