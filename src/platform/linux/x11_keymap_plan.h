// What a mapping change of borrowed key codes writes on one keyboard device. Every keyboard device
// (the core keyboard and each keyboard attached to it) has a keymap of its own, and one may have a
// layout of its own: a change is planned per device over that device's own keys, touching only
// the lent codes, and a code that is not spare there (it has symbols other than the loan's) is
// never written over. Pure: the X adapter (x11_keymap_writer.h) reads the keys and writes the plan.
#pragma once

#include <array>
#include <map>
#include <vector>

#include "platform/linux/x11_layout.h"

namespace velloquent::platform::x11 {

// One key code's description on a device, as XKB holds it: the key type of each group, the group
// count with its overflow (XKB's group_info), the width of a group, and the keysyms of every group
// and level (groups x width).
struct KeyDescription {
  std::array<int, 4> types{};
  int group_info = 0;
  int width = 0;
  std::vector<KeySymbol> symbols;
  bool operator==(const KeyDescription&) const = default;
};

// A key code that gives nothing: how a spare code is, and how a code lent by an instance that is
// gone goes back.
KeyDescription empty_key();

// Each lent code with its keysyms, by level (0 where a level holds none).
using CodeLoans = std::map<int, std::vector<KeySymbol>>;

// Whether a key gives no keysym at all.
bool gives_nothing(const KeyDescription& key);
// Whether a key gives nothing but the loan's keysyms (the server may spread them over further
// groups and levels), and gives one of them somewhere.
bool holds_only(const KeyDescription& key, const std::vector<KeySymbol>& loan);

// The description a lent code gets on a device: one group of the device's lent type, a keysym on
// each of its levels (0 past the loan's levels).
KeyDescription lent_description(const std::vector<KeySymbol>& loan, LentType type);

// The codes to rewrite on one device to lend `loans`, with what each becomes: a code that gives
// nothing, or holds nothing but its new loan's keysyms or those `held` says we lent it before, gets
// the loan; any other is left as it is (another program has given it a key of its own, or it is no
// spare key on this device). `keys` holds the device's keys of the loans' codes; a code missing
// from it is left.
std::map<int, KeyDescription> plan_lend(const std::map<int, KeyDescription>& keys, const CodeLoans& loans,
                                        LentType type, const CodeLoans& held = {});

// The codes to rewrite on one device to give `loans` back: a code that still gives nothing but its
// loan's keysyms goes back to its original description (empty_key() when none is known); one that
// someone has changed since, or that gives nothing already, is left.
std::map<int, KeyDescription> plan_give_back(const std::map<int, KeyDescription>& keys, const CodeLoans& loans,
                                             const std::map<int, KeyDescription>& originals = {});

}  // namespace velloquent::platform::x11
