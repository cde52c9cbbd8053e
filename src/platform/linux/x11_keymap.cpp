#include "platform/linux/x11_keymap.h"

#include <array>
#include <utility>

namespace velloquent::platform::x11 {

namespace {

// X key codes are evdev codes plus this offset.
constexpr int kEvdevOffset = 8;

// A macOS key code, the evdev code of the same position, and the keysym that key gives unshifted
// on the US layout (what a chord means by it).
struct Position {
  std::uint16_t mac;
  int evdev;
  std::uint32_t keysym;
};

// The keys of the ANSI layout and the common extra keys.
constexpr std::array<Position, 76> kPositions = {{
    {0, 30, 'a'},   {1, 31, 's'},   {2, 32, 'd'},   {3, 33, 'f'},   {4, 35, 'h'},   {5, 34, 'g'},
    {6, 44, 'z'},   {7, 45, 'x'},   {8, 46, 'c'},   {9, 47, 'v'},   {11, 48, 'b'},  {12, 16, 'q'},
    {13, 17, 'w'},  {14, 18, 'e'},  {15, 19, 'r'},  {16, 21, 'y'},  {17, 20, 't'},  {18, 2, '1'},
    {19, 3, '2'},   {20, 4, '3'},   {21, 5, '4'},   {22, 7, '6'},   {23, 6, '5'},   {24, 13, '='},
    {25, 10, '9'},  {26, 8, '7'},   {27, 12, '-'},  {28, 9, '8'},   {29, 11, '0'},  {30, 27, ']'},
    {31, 24, 'o'},  {32, 22, 'u'},  {33, 26, '['},  {34, 23, 'i'},  {35, 25, 'p'},  {36, 28, 0xff0d},
    {37, 38, 'l'},  {38, 36, 'j'},  {39, 40, '\''}, {40, 37, 'k'},  {41, 39, ';'},  {42, 43, '\\'},
    {43, 51, ','},  {44, 53, '/'},  {45, 49, 'n'},  {46, 50, 'm'},  {47, 52, '.'},  {48, 15, 0xff09},
    {49, 57, ' '},  {50, 41, '`'},  {51, 14, 0xff08}, {53, 1, 0xff1b},
    // Modifiers: Command is Control on this platform, Fn is the right Super key.
    {54, 97, 0xffe4}, {55, 29, 0xffe3}, {56, 42, 0xffe1}, {57, 58, 0xffe5}, {58, 56, 0xffe9},
    {60, 54, 0xffe2}, {61, 100, 0xffea}, {63, 126, 0xffec},
    // Function and navigation keys.
    {122, 59, 0xffbe}, {120, 60, 0xffbf}, {99, 61, 0xffc0}, {118, 62, 0xffc1}, {96, 63, 0xffc2},
    {97, 64, 0xffc3}, {115, 102, 0xff50}, {116, 104, 0xff55}, {117, 111, 0xffff}, {119, 107, 0xff57},
    {121, 109, 0xff56}, {123, 105, 0xff51}, {124, 106, 0xff53}, {125, 108, 0xff54}, {126, 103, 0xff52},
    // Help stands where PC keyboards have Insert.
    {114, 110, 0xff63},
}};

}  // namespace

std::optional<int> x_keycode_for_mac(std::uint16_t mac_key_code) {
  for (const auto& p : kPositions) {
    if (p.mac == mac_key_code) {
      return p.evdev + kEvdevOffset;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> us_keysym_for_mac(std::uint16_t mac_key_code) {
  for (const auto& p : kPositions) {
    if (p.mac == mac_key_code) {
      return p.keysym;
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> mac_code_for_x_keycode(int x_keycode) {
  for (const auto& p : kPositions) {
    if (p.evdev + kEvdevOffset == x_keycode) {
      return p.mac;
    }
  }
  return std::nullopt;
}

}  // namespace velloquent::platform::x11
