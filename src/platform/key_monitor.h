// Key monitor source: every key event of the session, observed without a grab, in the shape the
// push-to-talk monitor reads: a macOS key code and the modifier flags as they stand after the event.
// Events are delivered on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace velloquent::platform {

// Modifier flag bits, as macOS reports them in an event's modifierFlags.
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagFunction = 0x800000;

// macOS key codes of the modifier keys the monitor tells apart.
inline constexpr std::uint16_t kKeyRightCommand = 54;
inline constexpr std::uint16_t kKeyCommand = 55;
inline constexpr std::uint16_t kKeyShift = 56;
inline constexpr std::uint16_t kKeyOption = 58;
inline constexpr std::uint16_t kKeyRightShift = 60;
inline constexpr std::uint16_t kKeyRightOption = 61;
inline constexpr std::uint16_t kKeyFunction = 63;
// A key with no macOS counterpart.
inline constexpr std::uint16_t kKeyNone = 0xFFFF;

struct KeyEvent {
  std::uint16_t key_code = kKeyNone;
  std::uint64_t modifier_flags = 0;
  // Tells events apart; never dereferenced.
  std::uintptr_t identity = 0;
};

class KeyMonitorSource {
 public:
  virtual ~KeyMonitorSource() = default;
  using Handler = std::function<void(const KeyEvent& event, bool from_global)>;
  // Starts delivering key-down and modifier-change events to handler on the main thread, for the
  // rest of the process. Called once.
  virtual std::expected<void, std::string> start(Handler handler) = 0;
};

}  // namespace velloquent::platform
