/*
 * Gives each input framework the lower-case name used in logged lines, e.g. "ibus".
 */
#include "platform/input_method.h"

namespace velloquent::platform {

const char* to_string(InputFramework framework) {
  switch (framework) {
    case InputFramework::Fcitx5:
      return "fcitx5";
    case InputFramework::Ibus:
      return "ibus";
  }
  // A value outside the enumeration falls back to "fcitx5".
  return "fcitx5";
}

}  // namespace velloquent::platform
