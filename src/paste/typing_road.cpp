/*
 * Picks the road from the probe: frameworks that did not answer are only listed for the log, those
 * that answered with an engine on are gathered, and with none on, the default Typed road stands.
 * Otherwise the first engine-on framework that is fcitx5, or that has no keyboard-layout engine,
 * makes the take Pasted with a reason; if none does, the first engine-on framework is held off.
 */
#include "paste/typing_road.h"

#include <fmt/format.h>

namespace velloquent::paste {

using platform::InputFramework;

const char* to_string(TypingRoad road) {
  switch (road) {
    case TypingRoad::Typed:
      return "typed";
    case TypingRoad::HeldOff:
      return "held off";
    case TypingRoad::Pasted:
      return "pasted";
  }
  // Reached only for a value outside the enumerators.
  return "typed";
}

RoadChoice choose_typing_road(const platform::InputMethodProbe& probe) {
  RoadChoice out;
  std::vector<const platform::FrameworkState*> on;
  for (const auto& f : probe.frameworks) {
    if (!f.answered) {
      out.not_answering.push_back(fmt::format("{}: {}", platform::to_string(f.framework), f.problem));
    } else if (f.engine_on) {
      on.push_back(&f);
    }
  }
  if (on.empty()) {
    return out;
  }
  // Any engine that cannot be held off decides for the take: the window in front may be that
  // framework's client.
  for (const auto* f : on) {
    if (f->framework == InputFramework::Fcitx5) {
      out.road = TypingRoad::Pasted;
      out.reason = fmt::format("fcitx5's engine {} is on and does not stay off while keys are typed", f->engine);
      return out;
    }
    if (f->layout_engine.empty()) {
      out.road = TypingRoad::Pasted;
      out.reason =
          fmt::format("ibus's engine {} is on and ibus has no keyboard-layout engine for the layout in force{}",
                      f->engine, f->problem.empty() ? "" : " (" + f->problem + ")");
      return out;
    }
  }
  out.road = TypingRoad::HeldOff;
  out.hold = *on.front();
  return out;
}

}  // namespace velloquent::paste
