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
#include <optional>
#include <unordered_map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_key_pool.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_layout_reader.h"

namespace velloquent::platform::x11 {

namespace {

// A mapping change has reached the server once XSync returns, but an application means the new
// symbol by a key press only once it has read the new mapping; browsers take it in a while after
// the notice. The first press with a newly lent key waits this long.
constexpr auto kMappingSettle = std::chrono::milliseconds(70);
// Borrowed key codes go back this long after the text that needed them is done, so that
// applications that read the mapping late (busy ones, or those that read it only when they handle
// the key) still find the characters there. The next text within that time keeps using them.
constexpr auto kGiveBackMargin = std::chrono::seconds(2);
// At most this many spare key codes are lent at once, and a few spare codes are left to other
// programs that borrow them (xdotool).
constexpr std::size_t kPoolSize = 24;
constexpr std::size_t kSparesLeftToOthers = 2;
// How far ahead in a text the keyboard looks for characters that need a borrowed key: when one is
// needed now, and, ahead of need, far enough that a settle passes while the characters before them
// are typed (at 5 ms or more each).
constexpr std::size_t kLookAhead = 1024;
constexpr std::size_t kLendAhead = 64;

constexpr ModMask kLockMask = 0x02;

using Clock = std::chrono::steady_clock;

// Whether a key still gives nothing but the symbol it was lent for (the server may spread it over
// further groups and levels), and gives it somewhere.
bool holds_only(const KeySymbols& key, KeySymbol sym) {
  bool seen = false;
  for (const auto& group : key.groups) {
    for (const KeySymbol s : group.symbols) {
      if (s != 0 && s != sym) {
        return false;
      }
      seen = seen || s == sym;
    }
  }
  return seen;
}

bool is_empty(const KeySymbols& key) {
  for (const auto& group : key.groups) {
    for (const KeySymbol s : group.symbols) {
      if (s != 0) {
        return false;
      }
    }
  }
  return key.modifiers == 0;
}

class XTestKeyboard final : public Keyboard {
 public:
  XTestKeyboard(DisplayPtr display, std::shared_ptr<InputLedger> ledger)
      : display_(std::move(display)), ledger_(std::move(ledger)) {
    Display* d = display_.get();
    XDisplayKeycodes(d, &min_keycode_, &max_keycode_);
    xkb_event_ = select_keymap_changes(d);
    if (xkb_event_ >= 0) {
      constexpr unsigned long kLocks = XkbGroupLockMask | XkbModifierLockMask;
      XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, kLocks, kLocks);
    }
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
    give_back();
    XSync(display_.get(), False);
  }

  std::expected<void, std::string> key(NamedKey key, KeyAction action) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    int kc = 0;
    switch (key) {
      case NamedKey::Command:
        kc = level_zero_code(XK_Control_L);
        break;
      case NamedKey::Shift:
        kc = level_keys_.shift;
        break;
      case NamedKey::AltGr:
        kc = level_keys_.alt_gr;
        break;
      case NamedKey::Tab:
        kc = level_zero_code(XK_Tab);
        break;
      case NamedKey::Return:
        kc = level_zero_code(XK_Return);
        break;
      case NamedKey::Space:
        kc = level_zero_code(XK_space);
        break;
      case NamedKey::Insert:
        kc = level_zero_code(XK_Insert);
        break;
    }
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

  std::expected<void, std::string> prepare(std::u32string_view upcoming) override {
    std::lock_guard lock(mutex_);
    give_back_due_.reset();  // a text is under way
    follow_keymap();
    if (upcoming.empty() || is_named(upcoming.front())) {
      return {};
    }
    const char32_t next = upcoming.front();
    if (!has_key(next)) {
      // The cache may be behind the server (a layout switch not reported yet): catch up first.
      XSync(display_.get(), False);
      follow_keymap();
    }
    if (!has_key(next)) {
      // Needed now: the least recently used codes give way if the pool is full.
      if (auto lent = lend_ahead(upcoming.substr(0, kLookAhead), Clock::duration::zero()); !lent) {
        return lent;
      }
      if (!borrowed_code(next)) {
        return std::unexpected(std::string("no spare key code for text entry"));
      }
    } else if (auto lent = lend_ahead(upcoming.substr(0, kLendAhead), kMappingSettle); !lent) {
      // Ahead of need, codes that are free or idle are lent already, so that their settle passes
      // while the characters before them are typed.
      return lent;
    }
    if (const auto code = borrowed_code(next)) {
      if (const auto ready = ready_at_.find(*code); ready != ready_at_.end()) {
        std::this_thread::sleep_until(ready->second);
      }
    }
    return {};
  }

  std::expected<CharacterLevel, std::string> level_of(char32_t c) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    if (const auto choice = layout_key(c)) {
      return CharacterLevel{choice->shift, choice->alt_gr};
    }
    if (borrowed_code(c)) {
      return CharacterLevel{};
    }
    return std::unexpected(no_key(c));
  }

  std::expected<void, std::string> character(char32_t c, KeyAction action) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    int kc = 0;
    if (const auto choice = layout_key(c)) {
      kc = choice->keycode;
    } else if (const auto borrowed = borrowed_code(c)) {
      kc = *borrowed;
      if (action != KeyAction::Release) {
        pool_.used(kc, Clock::now());
      }
    } else {
      return std::unexpected(no_key(c));
    }
    return act(kc, action);
  }

  void finish_text() override {
    {
      std::lock_guard lock(mutex_);
      if (!pool_.lending()) {
        return;
      }
      give_back_due_ = Clock::now() + kGiveBackMargin;
    }
    cv_.notify_all();
  }

  void give_back_keys() override {
    std::lock_guard lock(mutex_);
    give_back_due_.reset();
    follow_keymap();
    give_back();
    XSync(display_.get(), False);
  }

 private:
  static bool is_named(char32_t c) { return c == U'\t' || c == U'\n' || c == U' '; }

  // Lends codes to the characters ahead that the layout lacks, as many as the pool holds, taking
  // only codes that have been idle for `idle`; each is ready for a press once the mapping change
  // has reached the server and applications have had kMappingSettle to read it.
  std::expected<void, std::string> lend_ahead(std::u32string_view upcoming, Clock::duration idle) {
    const auto missing = missing_ahead(
        upcoming, [this](char32_t c) { return layout_key(c).has_value(); }, pool_.size(), upcoming.size());
    std::vector<KeySymbol> needed;
    for (const char32_t c : missing) {
      needed.push_back(keysyms_for(c).front());
    }
    const auto changes = pool_.lend(needed, Clock::now(), idle);
    if (changes.empty()) {
      return {};
    }
    for (const auto& change : changes) {
      write_code(change.keycode, change.symbol);
    }
    XSync(display_.get(), False);
    if (take_x_errors(display_.get()) > 0) {
      return std::unexpected(std::string("the X server refused the key remapping"));
    }
    const auto ready = Clock::now() + kMappingSettle;
    for (const auto& change : changes) {
      ready_at_[change.keycode] = ready;
    }
    return {};
  }

  static std::string no_key(char32_t c) {
    return fmt::format("no key gives U+{:04X} and no spare key code is lent to it", static_cast<std::uint32_t>(c));
  }

  // The key of the layout (not a lent one) that gives c, with its level's modifiers.
  std::optional<KeyChoice> layout_key(char32_t c) {
    const auto known = layout_cache_.find(c);
    if (known != layout_cache_.end()) {
      return known->second;
    }
    return layout_cache_[c] = find_key(layout_, c, locks_, pool_.codes());
  }

  std::optional<int> borrowed_code(char32_t c) const { return pool_.code_of(keysyms_for(c).front()); }

  bool has_key(char32_t c) { return layout_key(c).has_value() || borrowed_code(c).has_value(); }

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

  // Gives a key code sym on its first two levels (so that Shift does not change it), or empties it.
  void write_code(int kc, KeySymbol sym) {
    std::vector<KeySym> syms(static_cast<std::size_t>(syms_per_code_), NoSymbol);
    syms[0] = sym;
    if (syms.size() > 1) {
      syms[1] = sym;
    }
    XChangeKeyboardMapping(display_.get(), kc, syms_per_code_, syms.data(), 1);
  }

  // Reads the layout, the locks and the modifier keys from the server, and settles the pool with
  // the keymap: a lent code that the keymap has given symbols of its own leaves the pool, one a new
  // keymap left empty is free again, and spare codes fill the pool up.
  void load_keymap() {
    Display* d = display_.get();
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_keycode_), 1, &per);
    if (syms != nullptr) {
      XFree(syms);
    }
    if (per > 0) {
      syms_per_code_ = per;
    }
    if (auto layout = read_layout(d)) {
      layout_ = std::move(*layout);
    }
    layout_cache_.clear();
    load_locks(read_lock_state(d));
    modifier_keys_.clear();
    for (int kc = layout_.min_keycode; kc <= layout_.max_keycode(); ++kc) {
      if ((layout_.key(kc)->modifiers & ~kLockMask) != 0) {
        modifier_keys_.insert(kc);  // a lock's state is not a held key
      }
    }
    for (const int kc : std::vector<int>(pool_.codes())) {
      const KeySymbols* key = layout_.key(kc);
      const KeySymbol lent = pool_.symbol_of(kc);
      if (key == nullptr) {
        pool_.retire(kc);
      } else if (is_empty(*key)) {
        pool_.forget(kc);
      } else if (lent == 0 || key->modifiers != 0 || !holds_only(*key, lent)) {
        pool_.retire(kc);
      }
    }
    std::vector<int> spares;
    for (int kc = layout_.min_keycode; kc <= layout_.max_keycode(); ++kc) {
      const auto& codes = pool_.codes();
      if (is_empty(*layout_.key(kc)) && std::find(codes.begin(), codes.end(), kc) == codes.end()) {
        spares.push_back(kc);
      }
    }
    const std::size_t all = spares.size() + pool_.size();
    const std::size_t capacity = all > kSparesLeftToOthers ? std::min(kPoolSize, all - kSparesLeftToOthers) : all;
    for (const int kc : spares) {
      if (pool_.size() >= capacity) {
        break;
      }
      pool_.add(kc);
    }
  }

  void load_locks(const LockState& locks) {
    locks_ = locks;
    layout_cache_.clear();
    level_keys_ = level_keys(layout_, locks_);
  }

  // Reads the keymap again when the server reported a change since the last look, and follows the
  // locked group and modifiers.
  void follow_keymap() {
    Display* d = display_.get();
    bool changed = false;
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) {
        changed = true;
      } else if (xkb_event_ >= 0 && ev.type == xkb_event_) {
        const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&ev);
        if (xkb->xkb_type == XkbStateNotify) {
          const auto* state = reinterpret_cast<const XkbStateNotifyEvent*>(&ev);
          load_locks(LockState{state->locked_group, static_cast<ModMask>(state->locked_mods)});
        } else {
          changed = true;
        }
      }
    }
    if (changed) {
      load_keymap();
    }
  }

  // A key of the layout that gives sym without any modifier, or 0.
  int level_zero_code(KeySym sym) const {
    const auto& pool = pool_.codes();
    for (int kc = layout_.min_keycode; kc <= layout_.max_keycode(); ++kc) {
      if (std::find(pool.begin(), pool.end(), kc) == pool.end() &&
          symbol_at(layout_, kc, locks_, 0) == static_cast<KeySymbol>(sym)) {
        return kc;
      }
    }
    return 0;
  }

  // Gives every lent key code back its emptiness, unless a keymap change has given it other
  // symbols since.
  void give_back() {
    for (const auto& loan : pool_.give_back_all()) {
      const auto now = server_syms(loan.keycode);
      const bool ours = std::all_of(now.begin(), now.end(), [&](KeySym s) { return s == NoSymbol || s == loan.symbol; });
      if (ours) {
        write_code(loan.keycode, NoSymbol);
      }
    }
  }

  // Gives lent key codes back once the margin after the last text is over.
  void restore_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (!give_back_due_) {
        cv_.wait(lock);
        continue;
      }
      const auto due = *give_back_due_;
      cv_.wait_until(lock, due);
      if (!stopping_ && give_back_due_ && *give_back_due_ <= Clock::now()) {
        give_back_due_.reset();
        follow_keymap();
        give_back();
        XSync(display_.get(), False);
      }
    }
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
  KeymapSnapshot layout_;
  LockState locks_;
  LevelKeys level_keys_;
  std::set<int> modifier_keys_;
  KeyPool pool_;
  std::map<int, Clock::time_point> ready_at_;  // when a lent code's mapping has settled
  std::unordered_map<char32_t, std::optional<KeyChoice>> layout_cache_;
  std::optional<Clock::time_point> give_back_due_;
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
