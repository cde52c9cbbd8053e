#include "platform/linux/keyboard_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_keymap.h"

namespace velloquent::platform::x11 {

namespace {

// A spare key code keeps its borrowed keysym this long, so that clients that read the keymap lazily
// (after the key event arrived) still see the character; then a restorer thread gives it back.
constexpr auto kRemapHold = std::chrono::milliseconds(150);

using Clock = std::chrono::steady_clock;

// Decodes one UTF-8 text into code points; an invalid byte becomes U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = ok && (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The keysym that enters a code point.
KeySym keysym_for(char32_t cp) {
  switch (cp) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0A:
      return XK_Linefeed;
    case 0x0D:
      return XK_Return;
    case 0x1B:
      return XK_Escape;
    case 0x7F:
      return XK_Delete;
    default:
      break;
  }
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
    return static_cast<KeySym>(cp);
  }
  return static_cast<KeySym>(0x01000000 | cp);
}

class XTestKeyboard final : public Keyboard {
 public:
  XTestKeyboard(DisplayPtr display, std::shared_ptr<InputLedger> ledger)
      : display_(std::move(display)), ledger_(std::move(ledger)) {
    Display* d = display_.get();
    XDisplayKeycodes(d, &min_keycode_, &max_keycode_);
    xkb_event_ = select_keymap_changes(d);
    load_keymap();
    restorer_ = std::thread([this] { restore_loop(); });
  }

  ~XTestKeyboard() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    restorer_.join();
    for (const auto& [kc, loan] : borrowed_) {
      restore_code(kc, loan);
    }
    XSync(display_.get(), False);
  }

  std::expected<void, std::string> key(NamedKey key, KeyAction action) override {
    KeySym sym = NoSymbol;
    switch (key) {
      case NamedKey::Command:
        sym = XK_Control_L;
        break;
      case NamedKey::Shift:
        sym = XK_Shift_L;
        break;
      case NamedKey::Tab:
        sym = XK_Tab;
        break;
      case NamedKey::Return:
        sym = XK_Return;
        break;
      case NamedKey::Space:
        sym = XK_space;
        break;
      case NamedKey::Insert:
        sym = XK_Insert;
        break;
    }
    std::lock_guard lock(mutex_);
    follow_keymap();
    const int kc = level_zero_code(sym);
    if (kc == 0) {
      return std::unexpected(fmt::format("no key for {}", to_string(key)));
    }
    return act(kc, action);
  }

  std::expected<void, std::string> raw(std::uint16_t mac_key_code, KeyAction action) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    const auto kc = x_keycode_for_mac(mac_key_code);
    if (!kc || *kc < min_keycode_ || *kc > max_keycode_) {
      return std::unexpected(fmt::format("no X key for key code {}", mac_key_code));
    }
    return act(*kc, action);
  }

  std::expected<void, std::string> text(std::string_view utf8) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    for (const char32_t cp : code_points(utf8)) {
      const KeySym sym = keysym_for(cp);
      int kc = level_zero_code(sym);
      if (kc == 0) {
        auto borrowed = borrow_code(sym);
        if (!borrowed) {
          return std::unexpected(borrowed.error());
        }
        kc = *borrowed;
      }
      if (auto r = act(kc, KeyAction::Click); !r) {
        return r;
      }
    }
    cv_.notify_all();
    return {};
  }

 private:
  // A key code lent to text entry: when, what it gave before and the symbol it was lent for.
  struct Loan {
    Clock::time_point when;
    std::vector<KeySym> before;
    KeySym sym = NoSymbol;
  };

  KeySym sym_at(int kc, int index) const {
    return mapping_[static_cast<std::size_t>((kc - min_keycode_) * syms_per_code_ + index)];
  }

  std::vector<KeySym> syms_of(int kc) const {
    const auto first = mapping_.begin() + (kc - min_keycode_) * syms_per_code_;
    return {first, first + syms_per_code_};
  }

  static bool all_empty(const std::vector<KeySym>& syms) {
    return std::all_of(syms.begin(), syms.end(), [](KeySym s) { return s == NoSymbol; });
  }

  // Whether a key code still gives nothing but the symbol it was lent for (the server may spread
  // it over further groups and levels); otherwise a keymap change has given it symbols of its own.
  static bool still_lent(const std::vector<KeySym>& syms, const Loan& loan) {
    return std::all_of(syms.begin(), syms.end(), [&](KeySym s) { return s == NoSymbol || s == loan.sym; });
  }

  // The symbols of one key code as the server has them now.
  std::vector<KeySym> server_syms(int kc) const {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_.get(), static_cast<KeyCode>(kc), 1, &per);
    std::vector<KeySym> out;
    if (syms != nullptr) {
      out.assign(syms, syms + per);
      XFree(syms);
    }
    return out;
  }

  // Reads the key map, the modifier keys and the spare key codes from the server.
  void load_keymap() {
    Display* d = display_.get();
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_keycode_), max_keycode_ - min_keycode_ + 1, &per);
    if (syms == nullptr || per <= 0) {
      return;
    }
    syms_per_code_ = per;
    mapping_.assign(syms, syms + static_cast<std::size_t>((max_keycode_ - min_keycode_ + 1) * per));
    XFree(syms);
    modifier_keys_.clear();
    XModifierKeymap* modmap = XGetModifierMapping(d);
    if (modmap != nullptr) {
      for (int mod = 0; mod < 8; ++mod) {
        if (mod == LockMapIndex) {
          continue;  // a lock's state is not a held key
        }
        for (int k = 0; k < modmap->max_keypermod; ++k) {
          const KeyCode kc = modmap->modifiermap[mod * modmap->max_keypermod + k];
          if (kc != 0) {
            modifier_keys_.insert(kc);
          }
        }
      }
      XFreeModifiermap(modmap);
    }
    // A lent code that no longer gives what we lent it belongs to the new keymap: it is not ours to
    // give back. One still lent shows the symbol we lent it for; the cache keeps what it gives
    // without the loan, since that is what it gets back (and what a later loan must give back too).
    for (auto it = borrowed_.begin(); it != borrowed_.end();) {
      if (!still_lent(syms_of(it->first), it->second)) {
        it = borrowed_.erase(it);
        continue;
      }
      const auto first = mapping_.begin() + (it->first - min_keycode_) * syms_per_code_;
      std::fill(first, first + syms_per_code_, NoSymbol);
      std::copy_n(it->second.before.begin(), std::min<std::size_t>(it->second.before.size(), syms_per_code_), first);
      ++it;
    }
    spare_.clear();
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
      if (borrowed_.contains(kc) || all_empty(syms_of(kc))) {
        spare_.push_back(kc);
      }
    }
    next_spare_ = spare_.empty() ? 0 : next_spare_ % spare_.size();
  }

  // Reads the keymap again when the server reported a change since the last look.
  void follow_keymap() {
    Display* d = display_.get();
    bool changed = false;
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      changed = changed || ev.type == MappingNotify || (xkb_event_ >= 0 && ev.type == xkb_event_);
    }
    if (changed) {
      load_keymap();
    }
  }

  // A key that gives sym without any modifier, or 0.
  int level_zero_code(KeySym sym) const {
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
      if (borrowed_.contains(kc)) {
        continue;
      }
      if (sym_at(kc, 0) == sym) {
        return kc;
      }
    }
    return 0;
  }

  // Gives a lent key code back the symbols it had, unless a keymap change has given it others.
  void restore_code(int kc, const Loan& loan) {
    if (!still_lent(server_syms(kc), loan)) {
      return;
    }
    std::vector<KeySym> before = loan.before;
    XChangeKeyboardMapping(display_.get(), kc, static_cast<int>(before.size()), before.data(), 1);
  }

  // Gives lent key codes back once their hold is over, also when no further key follows.
  void restore_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (borrowed_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto due = Clock::time_point::max();
      for (const auto& [kc, loan] : borrowed_) {
        due = std::min(due, loan.when + kRemapHold);
      }
      if (cv_.wait_until(lock, due) == std::cv_status::timeout) {
        restore_due();
        XFlush(display_.get());
      }
    }
  }

  // Gives spare key codes back once they have been held long enough.
  void restore_due() {
    const auto now = Clock::now();
    for (auto it = borrowed_.begin(); it != borrowed_.end();) {
      if (now - it->second.when >= kRemapHold) {
        restore_code(it->first, it->second);
        it = borrowed_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A spare key code that is not lent, or the one lent longest ago; 0 without spares.
  int pick_spare() {
    for (std::size_t n = 0; n < spare_.size(); ++n) {
      const int candidate = spare_[next_spare_];
      next_spare_ = (next_spare_ + 1) % spare_.size();
      if (!borrowed_.contains(candidate)) {
        return candidate;
      }
    }
    if (borrowed_.empty()) {
      return 0;
    }
    // Every spare is still lent: take the one lent longest ago.
    auto oldest = borrowed_.begin();
    for (auto it = borrowed_.begin(); it != borrowed_.end(); ++it) {
      if (it->second.when < oldest->second.when) {
        oldest = it;
      }
    }
    return oldest->first;
  }

  std::expected<int, std::string> borrow_code(KeySym sym) {
    restore_due();
    int kc = pick_spare();
    // A code found spare in the cache may have been given symbols since (a layout switch whose
    // report has not arrived yet): read the keymap again once and pick anew.
    std::vector<KeySym> now;
    if (kc != 0 && !borrowed_.contains(kc)) {
      now = server_syms(kc);
      if (!all_empty(now)) {
        load_keymap();
        kc = pick_spare();
        now = kc != 0 && !borrowed_.contains(kc) ? server_syms(kc) : std::vector<KeySym>{};
      }
    }
    if (kc == 0) {
      return std::unexpected(std::string("no spare key code for text entry"));
    }
    Loan loan;
    if (const auto lent = borrowed_.find(kc); lent != borrowed_.end()) {
      loan.before = lent->second.before;  // still what it had before its first loan
    } else {
      // What the server has on it, not the cache: the cache may be older than the last loan's
      // return.
      loan.before = now.empty() ? syms_of(kc) : now;
    }
    std::vector<KeySym> syms(static_cast<std::size_t>(syms_per_code_), NoSymbol);
    syms[0] = sym;
    if (syms.size() > 1) {
      syms[1] = sym;
    }
    XChangeKeyboardMapping(display_.get(), kc, syms_per_code_, syms.data(), 1);
    XSync(display_.get(), False);
    if (take_x_errors(display_.get()) > 0) {
      return std::unexpected(std::string("the X server refused the key remapping"));
    }
    loan.when = Clock::now();
    loan.sym = sym;
    borrowed_[kc] = std::move(loan);
    return kc;
  }

  using KeyState = std::array<char, 32>;
  static bool is_down(const KeyState& keys, int kc) {
    return (keys[static_cast<std::size_t>(kc / 8)] & (1 << (kc % 8))) != 0;
  }

  // Releases the user's held modifiers when this keyboard holds no key of its own.
  void clear_user_modifiers(const KeyState& keys) {
    if (!own_down_.empty() || !cleared_.empty()) {
      return;
    }
    for (const int kc : modifier_keys_) {
      if (is_down(keys, kc)) {
        ledger_->expect(kc, false, InputLedger::Origin::Clearing);
        XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(kc), False, CurrentTime);
        cleared_.push_back(kc);
      }
    }
  }

  // Once this keyboard holds nothing again, presses the cleared modifiers the user still holds.
  void restore_user_modifiers() {
    if (!own_down_.empty()) {
      return;
    }
    for (const int kc : cleared_) {
      if (ledger_->user_down(kc, /*fallback_down=*/true)) {
        ledger_->expect(kc, true, InputLedger::Origin::Clearing);
        XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(kc), True, CurrentTime);
      }
    }
    cleared_.clear();
  }

  // A press of a key that is already down reaches no application, so a key the user holds (the
  // letter of a held shortcut) is released before it is typed. It is not pressed again afterwards:
  // that would type it once more; the user's own release still comes through the key monitor.
  void lift_user_key(int kc, const KeyState& keys) {
    if (modifier_keys_.contains(kc) || own_down_.contains(kc) || !is_down(keys, kc)) {
      return;
    }
    ledger_->expect(kc, false, InputLedger::Origin::Clearing);
    XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(kc), False, CurrentTime);
  }

  void send(int kc, bool press) {
    ledger_->expect(kc, press, InputLedger::Origin::Synthesized);
    XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(kc), press ? True : False, CurrentTime);
    if (press) {
      own_down_.insert(kc);
    } else {
      own_down_.erase(kc);
    }
  }

  std::expected<void, std::string> act(int kc, KeyAction action) {
    if (action == KeyAction::Release && !own_down_.contains(kc)) {
      // Releasing a key this keyboard does not hold would release the user's.
      return {};
    }
    if (action != KeyAction::Release) {
      KeyState keys{};
      XQueryKeymap(display_.get(), keys.data());
      // Every other key the user holds (the letter of a held shortcut) is lifted first: once its
      // modifiers are cleared, the server's auto-repeat of it would type into the application.
      for (int held = min_keycode_; held <= max_keycode_; ++held) {
        if (held != kc) lift_user_key(held, keys);
      }
      clear_user_modifiers(keys);
      lift_user_key(kc, keys);
      send(kc, true);
    }
    if (action != KeyAction::Press) {
      send(kc, false);
    }
    restore_user_modifiers();
    // Key events of valid key codes draw no errors; flushing keeps one round trip per key (the
    // key-state query) instead of two.
    XFlush(display_.get());
    return {};
  }

  DisplayPtr display_;
  std::shared_ptr<InputLedger> ledger_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  int syms_per_code_ = 1;
  std::vector<KeySym> mapping_;
  std::set<int> modifier_keys_;
  std::vector<int> spare_;
  std::size_t next_spare_ = 0;
  std::map<int, Loan> borrowed_;
  int xkb_event_ = -1;  // the first XKB event code, -1 without XKB
  std::set<int> own_down_;
  std::vector<int> cleared_;
  // Guards the connection and everything above against the restorer thread.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread restorer_;
};

}  // namespace

std::expected<std::unique_ptr<Keyboard>, std::string> make_xtest_keyboard(std::shared_ptr<InputLedger> ledger) {
  std::string error;
  DisplayPtr display = open_display(&error);
  if (!display) {
    return std::unexpected(error);
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return std::unexpected(std::string("the X server has no XTEST extension"));
  }
  XTestGrabControl(display.get(), True);
  try {
    return std::make_unique<XTestKeyboard>(std::move(display), std::move(ledger));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the key-map restorer: ") + e.what());
  }
}

}  // namespace velloquent::platform::x11
