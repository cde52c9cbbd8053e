// Writes borrowed key codes to the X server: a batch of codes lent in one mapping change, and all of
// them given back in one. A lent code carries a keysym on each of the first levels of its type (the
// second is reached with Shift). Every mapping change costs each client on the display a new read of the
// keyboard mapping, so a batch is one request. The spare codes lie scattered among the real keys,
// and a request covers the range from the lowest code to the highest: through XKB, the keys in
// between go back exactly as the server has them (types, groups and symbols), read in the same
// server grab. A code given back gets the description it had before it was first lent. Without
// XKB, the core mapping is changed one code at a time.
#pragma once

#include <map>
#include <vector>

#include "platform/linux/x11_key_pool.h"
#include "platform/linux/x11_layout.h"

struct _XDisplay;

namespace velloquent::platform::x11 {

class KeymapWriter {
 public:
  // xkb: whether the server has XKB. syms_per_code: the core mapping's width.
  KeymapWriter(_XDisplay* display, bool xkb, int syms_per_code);

  void set_syms_per_code(int syms_per_code) { syms_per_code_ = syms_per_code; }
  // Each code with the keysyms of its levels (0: none).
  using Keys = std::map<int, std::vector<KeySymbol>>;
  // Gives each code its keysyms on the levels of `type`. False when the server refused.
  bool lend(const Keys& keys, LentType type);
  // Gives each code back what it was, unless the server has given it symbols other than the
  // loan's since (a new keymap).
  bool give_back(const Keys& loans);

 private:
  struct Original {
    int kt_index[4];
    unsigned char group_info;
    unsigned char width;
  };
  bool write_xkb(const Keys& keys, LentType type, bool giving_back);
  bool write_core(const Keys& keys, bool giving_back);

  _XDisplay* display_;
  bool xkb_;
  int syms_per_code_;
  std::map<int, Original> originals_;
};

}  // namespace velloquent::platform::x11
