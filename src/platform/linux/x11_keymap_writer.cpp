/*
 * Carries out lends, give-backs and record settling on the X server, using the planner for XKB
 * devices. write picks the XKB or core-protocol path, then updates held_ on success or undoes a
 * refused change. write_xkb reads the devices, grabs the server, and drops codes the core keyboard
 * no longer has spare. It then settles the root-window record through settle_record_on_server,
 * which probes other holders with holder_alive. Finally it writes the attached keyboards and
 * rewrites the core keyboard only when it differs from plan. errors_ carries errors seen around
 * holder probes into the success count each write returns.
 */
#include "platform/linux/x11_keymap_writer.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_layout_reader.h"

namespace velloquent::platform::x11 {

namespace {

// The root window's record of loans, and the token on each holder window.
constexpr const char* kRecordAtom = "_VELLOQUENT_LENT_KEYS";
constexpr const char* kTokenAtom = "_VELLOQUENT_KEY_LENDER";
// The record is read whole: far more than the spare codes of any keymap could need.
constexpr long kRecordMaxItems = 4096;

// True asks XkbFreeKeyboard to free every component and the record itself, so Desc owns all that
// XkbGetMap returned.
struct KeyboardFree {
  void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
};
using Desc = std::unique_ptr<XkbDescRec, KeyboardFree>;

// Only key types and key symbols are fetched. A result without a symbol map counts as no map, so
// callers can index key_sym_map without checking it.
Desc get_map(Display* d, unsigned device) {
  Desc desc(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, device));
  if (!desc || desc->map == nullptr || desc->map->key_sym_map == nullptr) {
    return nullptr;
  }
  return desc;
}

bool in_range(XkbDescPtr desc, int kc) { return kc >= desc->min_key_code && kc <= desc->max_key_code; }

// Expects kc within the map's range; callers check in_range first. symbols holds XkbKeyNumSyms
// entries (groups times width) in the order the server keeps them.
KeyDescription describe(XkbDescPtr desc, int kc) {
  KeyDescription out;
  const XkbSymMapRec& map = desc->map->key_sym_map[kc];
  for (std::size_t i = 0; i < out.types.size(); ++i) {
    out.types[i] = map.kt_index[i];
  }
  out.group_info = map.group_info;
  out.width = map.width;
  const int n = XkbKeyNumSyms(desc, kc);
  const KeySym* syms = XkbKeySymsPtr(desc, kc);
  for (int i = 0; i < n; ++i) {
    out.symbols.push_back(static_cast<KeySymbol>(syms[i]));
  }
  return out;
}

std::map<int, KeyDescription> describe_all(XkbDescPtr desc, const std::set<int>& codes) {
  std::map<int, KeyDescription> out;
  for (const int kc : codes) {
    if (in_range(desc, kc)) {
      out[kc] = describe(desc, kc);
    }
  }
  return out;
}

// Returns false only when room for a non-empty symbol list could not be made; an empty list passes
// even if resizing yields nothing. Types, group_info and width are narrowed to unsigned char.
bool apply(XkbDescPtr desc, int kc, const KeyDescription& key) {
  KeySym* syms = XkbResizeKeySyms(desc, kc, static_cast<int>(key.symbols.size()));
  if (syms == nullptr && !key.symbols.empty()) {
    return false;
  }
  XkbSymMapRec& map = desc->map->key_sym_map[kc];
  for (std::size_t i = 0; i < key.types.size(); ++i) {
    map.kt_index[i] = static_cast<unsigned char>(key.types[i]);
  }
  map.group_info = static_cast<unsigned char>(key.group_info);
  map.width = static_cast<unsigned char>(key.width);
  syms = XkbKeySymsPtr(desc, kc);
  for (std::size_t i = 0; i < key.symbols.size(); ++i) {
    syms[i] = key.symbols[i];
  }
  return true;
}

// Writes a device's description over the range of the planned codes: the keys in between go as
// the device has them.
void write_plan(Display* d, XkbDescPtr desc, const std::map<int, KeyDescription>& plan) {
  // An empty plan sends no request, so a device with nothing to change costs other clients no
  // reread of the mapping.
  if (plan.empty()) {
    return;
  }
  for (const auto& [kc, key] : plan) {
    (void)apply(desc, kc, key);
  }
  XkbMapChangesRec request{};
  request.changed = XkbKeySymsMask;
  request.first_key_sym = static_cast<KeyCode>(plan.begin()->first);
  // One request spans the lowest to the highest planned code. For example, codes 93 and 120 give
  // first 93 and count 28, so the 26 codes between go out as desc holds them.
  request.num_key_syms = static_cast<unsigned char>(plan.rbegin()->first - plan.begin()->first + 1);
  XkbChangeMap(d, desc, &request);
}

// The core keyboard and the keyboards attached to it, by XInput 2; the core keyboard alone when
// the server does not say.
struct Keyboards {
  int core = XkbUseCoreKbd;
  std::vector<int> attached;
};

// The client pointer's master pointer names, through its attachment, the master keyboard paired
// with it; that becomes core, and each slave keyboard attached to it is collected. When the
// extension or client-pointer query fails, or the device query returns nothing, only XkbUseCoreKbd
// is returned.
Keyboards keyboards(Display* d) {
  Keyboards out;
  int pointer = 0;
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) || !XIGetClientPointer(d, None, &pointer)) {
    return out;
  }
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  if (info == nullptr) {
    return out;
  }
  for (int i = 0; i < n; ++i) {
    if (info[i].deviceid == pointer && info[i].use == XIMasterPointer) {
      out.core = info[i].attachment;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (info[i].use == XISlaveKeyboard && info[i].attachment == out.core) {
      out.attached.push_back(info[i].deviceid);
    }
  }
  XIFreeDeviceInfo(info);
  return out;
}

std::set<int> codes_of(const CodeLoans& a, const CodeLoans& b) {
  std::set<int> out;
  for (const auto& [kc, _] : a) out.insert(kc);
  for (const auto& [kc, _] : b) out.insert(kc);
  return out;
}

// Adds to `plan` the give-back of stale loans on codes it does not rewrite already.
void add_stale(std::map<int, KeyDescription>& plan, const std::map<int, KeyDescription>& keys, const CodeLoans& stale) {
  // try_emplace keeps an entry already planned, so a code lent or given back in this write is not
  // overwritten by a stale give-back. No originals are passed, so stale codes go back to
  // empty_key().
  for (auto& [kc, key] : plan_give_back(keys, stale)) {
    plan.try_emplace(kc, key);
  }
}

}  // namespace

// The holder is a 1x1 input-only window that is never mapped here. Its id and a random 32-bit
// token, stored as a CARDINAL property, identify this writer in the record. XSync makes the window
// and token exist on the server before any record can name them.
KeymapWriter::KeymapWriter(Display* display, bool xkb, int syms_per_code)
    : display_(display), xkb_(xkb), syms_per_code_(syms_per_code) {
  Display* d = display_;
  record_atom_ = XInternAtom(d, kRecordAtom, False);
  token_atom_ = XInternAtom(d, kTokenAtom, False);
  XSetWindowAttributes attributes{};
  const Window holder = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                                      CopyFromParent, 0, &attributes);
  std::random_device random;
  self_ = LoanHolder{static_cast<std::uint32_t>(holder), static_cast<std::uint32_t>(random())};
  const long token = self_.token;
  XChangeProperty(d, holder, token_atom_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&token), 1);
  XSync(d, False);
}

// An empty request returns no taken codes without contacting the server, so no settle happens
// either.
std::expected<std::vector<int>, std::string> KeymapWriter::lend(const Keys& keys) {
  if (keys.empty()) {
    return std::vector<int>{};
  }
  return write(keys, Op::Lend);
}

bool KeymapWriter::give_back(const Keys& loans) { return write(loans, Op::GiveBack).has_value(); }

bool KeymapWriter::take_back_stale() { return write({}, Op::Settle).has_value(); }

// Only codes not in taken enter held_, with the keysyms asked for; a give-back drops its codes
// from held_ only once the server accepted it.
std::expected<std::vector<int>, std::string> KeymapWriter::write(const Keys& keys, Op op) {
  std::vector<int> taken;
  const bool ok = xkb_ ? write_xkb(keys, op, taken) : write_core(keys, op, taken);
  if (ok) {
    if (op == Op::Lend) {
      for (const auto& [kc, symbols] : keys) {
        if (std::find(taken.begin(), taken.end(), kc) == taken.end()) {
          held_[kc] = symbols;
        }
      }
    } else if (op == Op::GiveBack) {
      for (const auto& [kc, _] : keys) {
        held_.erase(kc);
      }
    }
    return taken;
  }
  // Only codes not held before are given back, so a code lent earlier keeps its earlier loan even
  // if this call asked for other keysyms on it.
  if (op == Op::Lend) {
    // What was written of the refused change goes back; the codes lent before stay as they were.
    Keys written;
    for (const auto& [kc, symbols] : keys) {
      if (!held_.contains(kc)) written[kc] = symbols;
    }
    std::vector<int> ignored;
    (void)(xkb_ ? write_xkb(written, Op::GiveBack, ignored) : write_core(written, Op::GiveBack, ignored));
  } else {
    // The record keeps naming what is still ours.
    std::vector<int> ignored;
    (void)(xkb_ ? write_xkb({}, Op::Settle, ignored) : write_core({}, Op::Settle, ignored));
  }
  // After a failed give-back or settle held_ is unchanged, so the codes still count as lent and
  // the settle above records them again.
  return std::unexpected(std::string("the X server refused the key remapping"));
}

// Errors pending before the probe are added to errors_, so the probe's own error count (a
// destroyed window raises BadWindow) marks only the holder as gone. A holder is alive only while
// its window carries exactly one 32-bit value equal to its token, so a reused window id with
// another token does not count.
bool KeymapWriter::holder_alive(const LoanHolder& holder) {
  Display* d = display_;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  errors_ += take_x_errors(d);
  const int status = XGetWindowProperty(d, holder.window, token_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                        &after, &data);
  const bool gone = take_x_errors(d) > 0;
  bool alive = false;
  if (status == Success && !gone && data != nullptr && format == 32 && count == 1) {
    alive = static_cast<std::uint32_t>(*reinterpret_cast<const long*>(data)) == holder.token;
  }
  if (data != nullptr) {
    XFree(data);
  }
  return alive;
}

// Reads up to kRecordMaxItems items; a property of any other format leaves items empty and is
// settled as an empty record. The property is deleted when nothing is kept and replaced only when
// the kept record differs. The loans of gone holders are returned for the caller to give back.
CodeLoans KeymapWriter::settle_record_on_server(const Keys& mine) {
  Display* d = display_;
  const Window root = DefaultRootWindow(d);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::uint32_t> items;
  if (XGetWindowProperty(d, root, record_atom_, 0, kRecordMaxItems, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      const auto* longs = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        items.push_back(static_cast<std::uint32_t>(longs[i]));
      }
    }
    XFree(data);
  }
  const auto record = decode_loans(items);
  std::set<LoanHolder> live;
  for (const auto& holder : other_holders(record, self_)) {
    if (holder_alive(holder)) {
      live.insert(holder);
    }
  }
  auto settled = settle_record(record, self_, live, mine);
  if (settled.kept.empty()) {
    if (!record.empty()) XDeleteProperty(d, root, record_atom_);
  } else if (settled.kept != record) {
    const auto encoded = encode_loans(settled.kept);
    // Xlib takes format-32 property data as longs, so each 32-bit item is widened.
    std::vector<long> longs(encoded.begin(), encoded.end());
    XChangeProperty(d, root, record_atom_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
  }
  return std::move(settled.stale);
}

bool KeymapWriter::write_xkb(const Keys& keys, Op op, std::vector<int>& taken) {
  Display* d = display_;
  (void)take_x_errors(d);
  errors_ = 0;
  // The devices are asked for before the grab: XInput's library takes Xlib's process-wide lock of
  // displays, which another thread of this process holds while it opens a connection, and that
  // waits for the server until the grab ends. Inside the grab only calls that take no such lock.
  const Keyboards devices = keyboards(d);
  // Nothing else may change the keymap or the record between the reads and the writes.
  XGrabServer(d);
  // When the core keyboard's XKB map cannot be read, the grab is released and the core-protocol
  // path does the whole write instead.
  Desc core = get_map(d, static_cast<unsigned>(devices.core));
  if (!core) {
    XUngrabServer(d);
    XSync(d, False);
    return write_core(keys, op, taken);
  }
  // The codes the core keyboard has not spare any more are not lent, on any device.
  Keys effective = keys;
  // A code outside the core keyboard's range is taken without being read, for example code 200 on
  // a keymap ending at 190. So is a code whose core key holds keysyms other than this loan's or
  // this writer's earlier loan.
  if (op == Op::Lend) {
    for (const auto& [kc, symbols] : keys) {
      const auto held = held_.find(kc);
      if (!in_range(core.get(), kc)) {
        taken.push_back(kc);
        continue;
      }
      const auto key = describe(core.get(), kc);
      if (!(gives_nothing(key) || holds_only(key, symbols) || (held != held_.end() && holds_only(key, held->second)))) {
        taken.push_back(kc);
      }
    }
    for (const int kc : taken) effective.erase(kc);
  }
  // mine is what the record should name once this write is done; held_ itself changes only in
  // write, after success.
  Keys mine = held_;
  if (op == Op::Lend) {
    for (const auto& [kc, symbols] : effective) mine[kc] = symbols;
  } else if (op == Op::GiveBack) {
    for (const auto& [kc, _] : keys) mine.erase(kc);
  }
  // Settling inside the grab means no other client can change the record or the stale codes
  // between this read and the writes below.
  const CodeLoans stale = settle_record_on_server(mine);
  const auto codes = codes_of(effective, stale);

  // What each device's codes become.
  const auto plan_for = [&](int device, XkbDescPtr desc) {
    // Each device is read only at the loan and stale codes, and a lend uses the lent type built
    // from that device's own key types. Only a code that gives nothing is stored as its original,
    // and try_emplace keeps the first one stored for each (device, code).
    const auto now = describe_all(desc, codes);
    std::map<int, KeyDescription> plan;
    if (op == Op::Lend) {
      KeymapSnapshot types;
      types.types = key_types_of(desc);
      for (const auto& [kc, key] : now) {
        if (effective.contains(kc) && gives_nothing(key)) originals_.try_emplace({device, kc}, key);
      }
      plan = plan_lend(now, effective, lent_key_type(types), held_);
    } else if (op == Op::GiveBack) {
      // Codes with no recorded original on this device go back to empty_key() inside
      // plan_give_back.
      std::map<int, KeyDescription> originals;
      for (const auto& [kc, _] : effective) {
        if (const auto o = originals_.find({device, kc}); o != originals_.end()) originals[kc] = o->second;
      }
      plan = plan_give_back(now, effective, originals);
    }
    add_stale(plan, now, stale);
    return plan;
  };

  // The core plan is computed first but written last. Its codes and every code written on an
  // attached device form span.
  const auto core_plan = plan_for(devices.core, core.get());
  std::set<int> span;
  for (const auto& [kc, _] : core_plan) span.insert(kc);
  for (const int device : devices.attached) {
    Desc desc = get_map(d, static_cast<unsigned>(device));
    if (!desc) continue;
    const auto plan = plan_for(device, desc.get());
    for (const auto& [kc, _] : plan) span.insert(kc);
    write_plan(d, desc.get(), plan);
  }
  if (!span.empty()) {
    // The core keyboard as planned over the whole span the writes covered, against what it is now.
    std::map<int, KeyDescription> planned;
    // planned fills each in-range code from the lowest to the highest written code with the core
    // keyboard as read before the attached writes, then overlays the core plan. The core is read
    // again because the server may already have copied an attached write to it. For example, a
    // span of 93..120 compares all 28 codes and writes only on a difference.
    for (int kc = *span.begin(); kc <= *span.rbegin(); ++kc) {
      if (in_range(core.get(), kc)) planned[kc] = describe(core.get(), kc);
    }
    for (const auto& [kc, key] : core_plan) planned[kc] = key;
    Desc now = get_map(d, static_cast<unsigned>(devices.core));
    std::map<int, KeyDescription> actual;
    if (now) {
      for (const auto& [kc, _] : planned) actual[kc] = describe(now.get(), kc);
    }
    if (!now || actual != planned) {
      // When the reread fails, the description read at the start serves as the base for the write.
      Desc target = now ? std::move(now) : std::move(core);
      write_plan(d, target.get(), planned);
    }
  }
  XUngrabServer(d);
  XSync(d, False);
  // The recorded originals of each given-back code are dropped on every device, so a later lend
  // records them afresh.
  if (op == Op::GiveBack) {
    for (const auto& [kc, _] : keys) {
      std::erase_if(originals_, [kc](const auto& entry) { return entry.first.second == kc; });
    }
  }
  // Success means no X error was pending after the ungrab and sync, and none was counted in
  // errors_ around holder probes.
  return take_x_errors(d) + errors_ == 0;
}

bool KeymapWriter::write_core(const Keys& keys, Op op, std::vector<int>& taken) {
  Display* d = display_;
  (void)take_x_errors(d);
  errors_ = 0;
  // Reads one code's core keysyms into a description with only symbols set. A failed read gives an
  // empty description, which counts as giving nothing.
  const auto core_syms = [d](int kc) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &per);
    KeyDescription out;
    if (syms != nullptr) {
      out.symbols.assign(syms, syms + per);
      XFree(syms);
    }
    return out;
  };
  XGrabServer(d);
  Keys effective;
  // For a lend, a code that is not spare goes to taken and every other code is lent. For a
  // give-back, only codes still holding just the loan's or the earlier loan's keysyms are changed.
  // Settle calls always pass no keys.
  for (const auto& [kc, symbols] : keys) {
    const auto now = core_syms(kc);
    const auto held = held_.find(kc);
    const bool ours = holds_only(now, symbols) || (held != held_.end() && holds_only(now, held->second));
    if (op == Op::Lend && !(gives_nothing(now) || ours)) {
      taken.push_back(kc);
    } else if (op == Op::Lend || ours) {
      effective[kc] = symbols;
    }
  }
  Keys mine = held_;
  if (op == Op::Lend) {
    for (const auto& [kc, symbols] : effective) mine[kc] = symbols;
  } else if (op == Op::GiveBack) {
    for (const auto& [kc, _] : keys) mine.erase(kc);
  }
  const CodeLoans stale = settle_record_on_server(mine);
  const auto change = [&](int kc, const std::vector<KeySymbol>& symbols, bool lending) {
    // The first level, and the second (Shift).
    std::vector<KeySym> syms(static_cast<std::size_t>(std::max(1, syms_per_code_)), NoSymbol);
    for (std::size_t level = 0; lending && level < 2 && level < syms.size() && level < symbols.size(); ++level) {
      syms[level] = symbols[level];
    }
    XChangeKeyboardMapping(d, kc, static_cast<int>(syms.size()), syms.data(), 1);
  };
  // A settle has no codes of this writer's own to change, only stale ones.
  if (op != Op::Settle) {
    for (const auto& [kc, symbols] : effective) change(kc, symbols, op == Op::Lend);
  }
  // A stale code is cleared only while it still holds nothing but the gone holder's keysyms.
  for (const auto& [kc, symbols] : stale) {
    if (holds_only(core_syms(kc), symbols)) change(kc, symbols, false);
  }
  XUngrabServer(d);
  XSync(d, False);
  return take_x_errors(d) + errors_ == 0;
}

}  // namespace velloquent::platform::x11
