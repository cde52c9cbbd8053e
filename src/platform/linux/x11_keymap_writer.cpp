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

// Whether a key holds nothing but the loan's keysym (or nothing at all).
bool holds_only(XkbDescPtr desc, int kc, KeySymbol sym) {
  const int n = XkbKeyNumSyms(desc, kc);
  const KeySym* syms = XkbKeySymsPtr(desc, kc);
  for (int i = 0; i < n; ++i) {
    if (syms[i] != NoSymbol && syms[i] != sym) {
      return false;
    }
  }
  return true;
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

bool KeymapWriter::lend(const std::vector<KeyPool::Change>& loans, LentType type) {
  if (loans.empty()) {
    return true;
  }
  return xkb_ ? write_xkb(loans, type, false) : write_core(loans, false);
}

bool KeymapWriter::give_back(const std::vector<KeyPool::Change>& loans) {
  if (loans.empty()) {
    return true;
  }
  return xkb_ ? write_xkb(loans, LentType{}, true) : write_core(loans, true);
}

bool KeymapWriter::write_xkb(const std::vector<KeyPool::Change>& changes, LentType type, bool giving_back) {
  Display* d = display_;
  // Nothing else may change the keymap between the read and the write.
  XGrabServer(d);
  std::unique_ptr<XkbDescRec, KeyboardFree> desc(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  if (!desc || desc->map == nullptr || desc->map->key_sym_map == nullptr) {
    XUngrabServer(d);
    XSync(d, False);
    return write_core(changes, giving_back);
  }
  int low = desc->max_key_code;
  int high = desc->min_key_code;
  for (const auto& change : changes) {
    const int kc = change.keycode;
    if (kc < desc->min_key_code || kc > desc->max_key_code) {
      continue;
    }
    XkbSymMapRec& map = desc->map->key_sym_map[kc];
    if (giving_back) {
      const auto original = originals_.find(kc);
      if (original == originals_.end() || !holds_only(desc.get(), kc, change.symbol)) {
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
      std::fill(syms, syms + levels, static_cast<KeySym>(change.symbol));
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
    for (const auto& change : changes) {
      originals_.erase(change.keycode);
    }
  }
  return take_x_errors(d) == 0;
}

bool KeymapWriter::write_core(const std::vector<KeyPool::Change>& changes, bool giving_back) {
  Display* d = display_;
  for (const auto& change : changes) {
    if (giving_back) {
      const auto now = core_syms(d, change.keycode);
      if (!std::all_of(now.begin(), now.end(), [&](KeySym s) { return s == NoSymbol || s == change.symbol; })) {
        continue;
      }
    }
    // The first two levels, so that Shift does not change it.
    std::vector<KeySym> syms(static_cast<std::size_t>(std::max(1, syms_per_code_)), NoSymbol);
    const KeySym sym = giving_back ? NoSymbol : change.symbol;
    syms[0] = sym;
    if (syms.size() > 1) {
      syms[1] = sym;
    }
    XChangeKeyboardMapping(d, change.keycode, static_cast<int>(syms.size()), syms.data(), 1);
  }
  XSync(d, False);
  return take_x_errors(d) == 0;
}

}  // namespace velloquent::platform::x11
