#include "platform/linux/x11_keymap.h"

#include <array>
#include <utility>

namespace velloquent::platform::x11 {

namespace {

// X key codes are evdev codes plus this offset.
constexpr int kEvdevOffset = 8;

// (macOS key code, evdev code) of the keys of the ANSI layout and the common extra keys.
constexpr std::array<std::pair<std::uint16_t, int>, 76> kPositions = {{
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
    {9, 47},   {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},  {18, 2},
    {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},   {27, 12},
    {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},
    {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},
    {46, 50},  {47, 52},  {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},
    // Modifiers: Command is Control on this platform, Fn is the right Super key.
    {54, 97},  {55, 29},  {56, 42},  {57, 58},  {58, 56},  {60, 54},  {61, 100}, {63, 126},
    // Function and navigation keys.
    {122, 59}, {120, 60}, {99, 61},  {118, 62}, {96, 63},  {97, 64},  {115, 102}, {116, 104},
    {117, 111}, {119, 107}, {121, 109}, {123, 105}, {124, 106}, {125, 108}, {126, 103},
    // Help stands where PC keyboards have Insert.
    {114, 110},
}};

}  // namespace

std::optional<int> x_keycode_for_mac(std::uint16_t mac_key_code) {
  for (const auto& [mac, evdev] : kPositions) {
    if (mac == mac_key_code) {
      return evdev + kEvdevOffset;
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> mac_code_for_x_keycode(int x_keycode) {
  for (const auto& [mac, evdev] : kPositions) {
    if (evdev + kEvdevOffset == x_keycode) {
      return mac;
    }
  }
  return std::nullopt;
}

}  // namespace velloquent::platform::x11
