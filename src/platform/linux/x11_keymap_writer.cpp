#include "platform/linux/x11_keymap_writer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

#include "platform/linux/x11_display.h"

namespace velloquent::platform::x11 {

namespace {

struct KeyboardFree {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};

bool is_one_of(KeySym sym, const std::vector<KeySymbol>& syms) {
  return sym == NoSymbol || std::find(syms.begin(), syms.end(), static_cast<KeySymbol>(sym)) != syms.end();
}

// Whether a key holds nothing but the loan's keysyms (or nothing at all).
bool holds_only(XkbDescPtr desc, int kc, const std::vector<KeySymbol>& loan) {
  const int n = XkbKeyNumSyms(desc, kc);
  const KeySym* syms = XkbKeySymsPtr(desc, kc);
  return std::all_of(syms, syms + n, [&](KeySym s) { return is_one_of(s, loan); });
}

std::vector<KeySym> core_syms(Display* d, int kc) {
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &per);
  std::vector<KeySym> out;
  if (syms != nullptr) {
    out.assign(syms, syms + per);
    XFree(syms);
  }
  return out;
}

}  // namespace

KeymapWriter::KeymapWriter(Display* display, bool xkb, int syms_per_code)
    : display_(display), xkb_(xkb), syms_per_code_(syms_per_code) {}

bool KeymapWriter::lend(const Keys& keys, LentType type) {
  if (keys.empty()) {
    return true;
  }
  return xkb_ ? write_xkb(keys, type, false) : write_core(keys, false);
}

bool KeymapWriter::give_back(const Keys& loans) {
  if (loans.empty()) {
    return true;
  }
  return xkb_ ? write_xkb(loans, LentType{}, true) : write_core(loans, true);
}

bool KeymapWriter::write_xkb(const Keys& keys, LentType type, bool giving_back) {
  Display* d = display_;
  // Nothing else may change the keymap between the read and the write.
  XGrabServer(d);
  std::unique_ptr<XkbDescRec, KeyboardFree> desc(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!desc || desc->map == nullptr || desc->map->key_sym_map == nullptr) {
    XUngrabServer(d);
    XSync(d, False);
    return write_core(keys, giving_back);
  }
  int low = desc->max_key_code;
  int high = desc->min_key_code;
  for (const auto& [kc, symbols] : keys) {
    if (kc < desc->min_key_code || kc > desc->max_key_code) {
      continue;
    }
    XkbSymMapRec& map = desc->map->key_sym_map[kc];
    if (giving_back) {
      const auto original = originals_.find(kc);
      if (original == originals_.end() || !holds_only(desc.get(), kc, symbols)) {
        continue;  // not ours any more
      }
      XkbResizeKeySyms(desc.get(), kc, 0);
      std::copy(std::begin(original->second.kt_index), std::end(original->second.kt_index), map.kt_index);
      map.group_info = original->second.group_info;
      map.width = original->second.width;
    } else {
      if (!originals_.contains(kc)) {
        Original o{};
        std::copy(std::begin(map.kt_index), std::end(map.kt_index), o.kt_index);
        o.group_info = map.group_info;
        o.width = map.width;
        originals_[kc] = o;
      }
      const int levels = std::max(1, type.levels);
      KeySym* syms = XkbResizeKeySyms(desc.get(), kc, levels);
      if (syms == nullptr) {
        continue;
      }
      map.kt_index[0] = static_cast<unsigned char>(type.index);
      map.group_info = static_cast<unsigned char>(XkbSetNumGroups(map.group_info, 1));
      map.width = static_cast<unsigned char>(levels);
      syms = XkbKeySymsPtr(desc.get(), kc);
      for (int level = 0; level < levels; ++level) {
        syms[level] = static_cast<std::size_t>(level) < symbols.size() ? symbols[static_cast<std::size_t>(level)] : NoSymbol;
      }
    }
    low = std::min(low, kc);
    high = std::max(high, kc);
  }
  if (low <= high) {
    XkbMapChangesRec request{};
    request.changed = XkbKeySymsMask;
    request.first_key_sym = static_cast<KeyCode>(low);
    request.num_key_syms = static_cast<unsigned char>(high - low + 1);
    XkbChangeMap(d, desc.get(), &request);
  }
  XUngrabServer(d);
  XSync(d, False);
  if (giving_back) {
    for (const auto& [kc, symbols] : keys) {
      originals_.erase(kc);
    }
  }
  return take_x_errors(d) == 0;
}

bool KeymapWriter::write_core(const Keys& keys, bool giving_back) {
  Display* d = display_;
  for (const auto& [kc, symbols] : keys) {
    if (giving_back) {
      const auto now = core_syms(d, kc);
      if (!std::all_of(now.begin(), now.end(), [&](KeySym s) { return is_one_of(s, symbols); })) {
        continue;
      }
    }
    // The first level, and the second (Shift).
    std::vector<KeySym> syms(static_cast<std::size_t>(std::max(1, syms_per_code_)), NoSymbol);
    for (std::size_t level = 0; !giving_back && level < 2 && level < syms.size() && level < symbols.size(); ++level) {
      syms[level] = symbols[level];
    }
    XChangeKeyboardMapping(d, kc, static_cast<int>(syms.size()), syms.data(), 1);
  }
  XSync(d, False);
  return take_x_errors(d) == 0;
}

}  // namespace velloquent::platform::x11
