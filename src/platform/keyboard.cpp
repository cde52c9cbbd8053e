/*
 * Names keys and actions for logged lines; the fake keyboard builds lines such as "press Shift"
 * from them.
 */
#include "platform/keyboard.h"

namespace velloquent::platform {

const char* to_string(NamedKey key) {
  switch (key) {
    case NamedKey::Command:
      return "Command";
    case NamedKey::Shift:
      return "Shift";
    case NamedKey::Tab:
      return "Tab";
    case NamedKey::Return:
      return "Return";
    case NamedKey::Space:
      return "Space";
    case NamedKey::Insert:
      return "Insert";
    case NamedKey::AltGr:
      return "AltGr";
  }
  // A value outside the enumeration gives "?".
  return "?";
}

const char* to_string(KeyAction action) {
  switch (action) {
    case KeyAction::Press:
      return "press";
    case KeyAction::Release:
      return "release";
    case KeyAction::Click:
      return "click";
  }
  return "?";
}

}  // namespace velloquent::platform
