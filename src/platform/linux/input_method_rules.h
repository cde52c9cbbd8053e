// The rules of the input-method adapter (input_method_linux.h), apart from the D-Bus and libibus
// calls that feed them: how fcitx5's controller answers read, where ibus' bus is and whether its
// daemon still lives (its address file), which keyboard-layout engine of ibus matches the layout in
// force (the X server's XKB names and group), and the record of a held engine that a next start reads
// to give back what a dead process held off. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloquent::platform::linux_im {

// fcitx5's Controller1.State: 0 no input context, 1 inactive (a keyboard layout), 2 active.
inline constexpr int kFcitxStateActive = 2;
// Whether fcitx5's engine is on, from its State and CurrentInputMethod answers: active, on an
// input method that is not one of its plain keyboard layouts ("keyboard-us", "keyboard-de-nodeadkeys").
bool fcitx_engine_on(int state, std::string_view current_input_method);

// ibus' address file (~/.config/ibus/bus/<machine>-<host>-<display>): IBUS_ADDRESS and
// IBUS_DAEMON_PID lines, comments starting with '#'.
struct IbusAddressFile {
  std::string address;  // empty when the file names none
  std::optional<long> daemon_pid;
  bool operator==(const IbusAddressFile&) const = default;
};
IbusAddressFile parse_ibus_address_file(std::string_view text);
// Whether an address is ibus' own bus: fcitx5 answers ibus' clients too, writing an address file of
// its session bus marked with its own "fcitx_random_string" key, and is found as fcitx5.
bool is_ibus_daemon_address(std::string_view address);

// ibus' engines for keyboard layouts are named "xkb:<layout>:<variant>:<language>".
bool is_layout_engine(std::string_view engine_name);

// One engine as ibus describes it.
struct EngineLayout {
  std::string name;
  std::string layout;
  std::string variant;
  bool operator==(const EngineLayout&) const = default;
};
// The layout in force: the XKB names of the X server's keyboard (_XKB_RULES_NAMES: rules, model,
// layouts, variants, options, NUL-separated; layouts and variants comma-separated by group) and its
// current group.
struct XkbLayout {
  std::string layout;
  std::string variant;
  bool operator==(const XkbLayout&) const = default;
};
std::optional<XkbLayout> layout_of_group(std::string_view rules_names, int group);
// The layout engine that gives the same layout: the one of that layout and variant; without a
// variant in force, the layout's plain engine. Empty when ibus has none.
std::string layout_engine_for(const std::vector<EngineLayout>& engines, const XkbLayout& layout);

// The record of an engine held off, kept in a file until it is given back.
struct HeldRecord {
  std::string framework;  // "ibus"
  std::string address;    // the framework's bus
  long pid = 0;           // the process holding it
  std::string engine;     // what to give back
  std::string held_with;  // what the hold set in its place
  bool operator==(const HeldRecord&) const = default;
};
std::string encode_held_record(const HeldRecord& record);
// nullopt when the text is not a whole record.
std::optional<HeldRecord> decode_held_record(std::string_view text);

// What a start does with a record left over.
enum class LeftOver {
  GiveBack,  // the holder is gone and the engine is still what it set: set the engine back
  Drop,      // nothing to give back (the user changed the engine since, or another bus): forget it
  Keep,      // its holder still runs: leave it alone
};
LeftOver settle_left_over(const HeldRecord& record, bool holder_alive, std::string_view address,
                          std::string_view current_engine);

}  // namespace velloquent::platform::linux_im
