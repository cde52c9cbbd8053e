// Which road a typing take takes with an input-method framework on the desktop. A framework whose
// engine is on turns typed keys into its own text (letters become words of its language,
// punctuation full-width, or nothing at all while it waits for more), so keys typed under it do not
// give the text. ibus' engine is held off for the typing: its global engine becomes the keyboard-
// layout engine of the layout in force, and goes back afterwards. fcitx5's cannot be held off: once
// deactivated for the window in front it comes back on by itself while the keys arrive, so such a
// take is pasted through the clipboard instead. A framework that did not answer counts as absent.
// Pure: the typing road (dictation/delivery.cpp) asks it once a take, with what the frameworks said.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/input_method.h"

namespace velloquent::paste {

enum class TypingRoad {
  Typed,    // as without an input method: no engine on
  HeldOff,  // typed with the engine held off
  Pasted,   // pasted through the clipboard
};
const char* to_string(TypingRoad road);

struct RoadChoice {
  TypingRoad road = TypingRoad::Typed;
  // HeldOff: the framework whose engine to hold off.
  std::optional<platform::FrameworkState> hold;
  // Pasted: why, for the log ("fcitx5's engine pinyin is on ...").
  std::string reason;
  // The frameworks that did not answer, each as "<name>: <problem>", for the log.
  std::vector<std::string> not_answering;
  bool operator==(const RoadChoice&) const = default;
};

RoadChoice choose_typing_road(const platform::InputMethodProbe& probe);

}  // namespace velloquent::paste
