#include "platform/linux/keyboard_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_give_back_timer.h"
#include "platform/linux/x11_key_pool.h"
#include "platform/linux/x11_keymap.h"
#include "platform/linux/x11_keymap_writer.h"
#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_layout_cache.h"
#include "platform/linux/x11_layout_reader.h"
#include "platform/linux/x11_user_keys.h"

namespace velloquent::platform::x11 {

namespace {

// A mapping change has reached the server once XSync returns, but an application means the new
// symbol by a key press only once it has read the new mapping; browsers take it in a while after
// the notice. The first press with a newly lent key waits this long, and a code pressed less than
// this long ago is not lent to another character.
constexpr auto kMappingSettle = std::chrono::milliseconds(70);
// Borrowed key codes go back this long after the text that needed them is done, so that
// applications that read the mapping late (busy ones, or those that read it only when they handle
// the key) still find the characters there. The next text within that time keeps using them.
constexpr auto kGiveBackMargin = std::chrono::seconds(2);
// At most this many spare key codes are lent at once, and a few spare codes are left to other
// programs that borrow them (xdotool).
constexpr std::size_t kPoolSize = 24;
constexpr std::size_t kSparesLeftToOthers = 2;
// Ahead of need, slots are lent only this many (or all the text still needs) at one change: about a
// third of the evdev keymap's 34 slots, so that one batch settles while the one before is typed.
constexpr std::size_t kLendBatch = 12;
// How far ahead in a text the keyboard looks for characters that need a borrowed key.
constexpr std::size_t kLookAhead = 1024;
// How often a character's loan is tried when the codes lent to it turn out taken by another program.
constexpr int kLendAttempts = 3;

using Clock = std::chrono::steady_clock;

class XTestKeyboard final : public Keyboard {
 public:
  XTestKeyboard(DisplayPtr display, std::shared_ptr<InputLedger> ledger)
      : display_(std::move(display)),
        user_keys_(std::move(ledger),
                   [this](int kc, bool press) {
                     XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(kc), press ? True : False, CurrentTime);
                   }) {
    Display* d = display_.get();
    XDisplayKeycodes(d, &min_keycode_, &max_keycode_);
    xkb_event_ = select_keymap_changes(d);
    if (xkb_event_ >= 0) {
      constexpr unsigned long kLocks = XkbGroupLockMask | XkbModifierLockMask;
      XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, kLocks, kLocks);
    }
    writer_.emplace(d, xkb_event_ >= 0, 1);
    // Codes that an instance now gone lent and never gave back are spare again before the pool
    // takes its codes.
    (void)writer_->take_back_stale();
    load_keymap();
    timer_.emplace(mutex_, [this] {
      follow_keymap();
      give_back();
    });
  }

  ~XTestKeyboard() override {
    timer_.reset();
    give_back();
  }

  std::expected<void, std::string> key(NamedKey key, KeyAction action) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    int kc = 0;
    switch (key) {
      case NamedKey::Command:
        kc = layout_.level_zero_code(XK_Control_L);
        break;
      case NamedKey::Shift:
        kc = layout_.level_keys().shift;
        break;
      case NamedKey::AltGr:
        kc = layout_.level_keys().alt_gr;
        break;
      case NamedKey::Tab:
        kc = layout_.level_zero_code(XK_Tab);
        break;
      case NamedKey::Return:
        kc = layout_.level_zero_code(XK_Return);
        break;
      case NamedKey::Space:
        kc = layout_.level_zero_code(XK_space);
        break;
      case NamedKey::Insert:
        kc = layout_.chord_code(XK_Insert);
        break;
    }
    if (kc == 0) {
      return std::unexpected(fmt::format("no key for {}", to_string(key)));
    }
    return act(kc, action, /*unlock=*/0);
  }

  // A key code of a chord means what that key gives on the US layout: the key sent is the one that
  // gives it in the layout in force (the V of Ctrl+V under Dvorak is not where V is on a US
  // keyboard), and the position itself only when no key gives it.
  std::expected<void, std::string> raw(std::uint16_t mac_key_code, KeyAction action) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    int kc = 0;
    if (const auto sym = us_keysym_for_mac(mac_key_code)) {
      kc = layout_.chord_code(*sym);
    }
    if (kc == 0) {
      const auto position = x_keycode_for_mac(mac_key_code);
      if (!position || *position < min_keycode_ || *position > max_keycode_) {
        return std::unexpected(fmt::format("no X key for key code {}", mac_key_code));
      }
      kc = *position;
    }
    return act(kc, action, /*unlock=*/0);
  }

  std::expected<void, std::string> prepare(std::u32string_view upcoming) override {
    std::lock_guard lock(mutex_);
    timer_->cancel();  // a text is under way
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
    // A code found taken by another program leaves the pool: the next try lends another.
    for (int attempt = 0; attempt < kLendAttempts; ++attempt) {
      if (auto lent = lend_ahead(upcoming.substr(0, kLookAhead), !has_key(next)); !lent) {
        return lent;
      }
      if (has_key(next)) {
        break;
      }
    }
    if (const auto code = borrowed_code(next)) {
      if (const auto ready = ready_at_.find(*code); ready != ready_at_.end()) {
        std::this_thread::sleep_until(ready->second);
      }
    } else if (!layout_.key_for(next)) {
      return std::unexpected(std::string("no spare key code for text entry"));
    }
    return {};
  }

  std::expected<CharacterLevel, std::string> level_of(char32_t c) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    if (const auto choice = layout_.key_for(c)) {
      return CharacterLevel{choice->shift, choice->alt_gr};
    }
    if (borrowed_code(c)) {
      return CharacterLevel{};  // a second level's Shift is the keyboard's own (character())
    }
    return std::unexpected(no_key(c));
  }

  std::expected<void, std::string> character(char32_t c, KeyAction action) override {
    std::lock_guard lock(mutex_);
    follow_keymap();
    int kc = 0;
    int shift = 0;
    if (const auto choice = layout_.key_for(c)) {
      kc = choice->keycode;
    } else if (const auto slot = borrowed_code(c)) {
      kc = slot_key(*slot);
      if (slot_level(*slot) == 1) {
        shift = layout_.level_keys().shift;
        if (shift == 0) {
          return std::unexpected(std::string("no Shift key for a borrowed key's second level"));
        }
      }
      if (action != KeyAction::Release) {
        pool_.used(*slot, Clock::now());
      }
      // A locked Shift (Shift Lock) would select the second level of a borrowed key.
      return act(kc, action, layout_.lock_plan().unlock_borrowed, shift);
    } else {
      return std::unexpected(no_key(c));
    }
    return act(kc, action, layout_.lock_plan().unlock, shift);
  }

  void finish_text() override {
    std::lock_guard lock(mutex_);
    if (pool_.lending()) {
      timer_->schedule(Clock::now() + kGiveBackMargin);
    }
  }

  void give_back_keys() override {
    std::lock_guard lock(mutex_);
    timer_->cancel();
    follow_keymap();
    give_back();
  }

 private:
  static bool is_named(char32_t c) { return c == U'\t' || c == U'\n' || c == U' '; }

  // Lends codes to the characters ahead that the layout lacks, in one mapping change, as the loan
  // plan says; each is ready for a press once the change has reached the server and applications
  // have had kMappingSettle to read it.
  std::expected<void, std::string> lend_ahead(std::u32string_view upcoming, bool needed_now) {
    const auto missing = missing_ahead(
        upcoming, [this](char32_t c) { return layout_.key_for(c).has_value(); }, pool_.size(), upcoming.size());
    std::vector<KeySymbol> needed;
    for (const char32_t c : missing) {
      needed.push_back(keysyms_for(c).front());
    }
    const auto plan = plan_loans(pool_, needed, needed_now, Clock::now(), kMappingSettle, kLendBatch);
    if (!plan.lend) {
      return {};
    }
    if (plan.wait_until) {
      std::this_thread::sleep_until(*plan.wait_until);
    }
    const auto changes = lend_through(pool_, needed, Clock::now(), kMappingSettle, levels_per_code(),
                                      [this](const KeyLoans& keys) { return writer_->lend(keys); });
    if (!changes) {
      return std::unexpected(changes.error());
    }
    const auto ready = Clock::now() + kMappingSettle;
    for (const auto& change : *changes) {
      ready_at_[change.keycode] = ready;
    }
    return {};
  }

  static std::string no_key(char32_t c) {
    return fmt::format("no key gives U+{:04X} and no spare key code is lent to it", static_cast<std::uint32_t>(c));
  }

  // The slot lent to c.
  std::optional<int> borrowed_code(char32_t c) const { return pool_.code_of(keysyms_for(c).front()); }

  // The keysyms a lent code carries, by level: one on each of the first two levels of its type.
  std::vector<KeySymbol> symbols_of(int kc) const { return symbols_of_code(pool_, kc, levels_per_code()); }
  int levels_per_code() const { return std::min(2, lent_type_.levels); }

  bool has_key(char32_t c) { return layout_.key_for(c).has_value() || borrowed_code(c).has_value(); }

  // Reads the layout and the locks from the server, and settles the pool with the keymap: a lent
  // code that the keymap has given symbols of its own leaves the pool, one a new keymap left empty
  // is free again, and spare codes fill the pool up.
  void load_keymap() {
    Display* d = display_.get();
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_keycode_), 1, &per);
    if (syms != nullptr) {
      XFree(syms);
    }
    if (per > 0) {
      writer_->set_syms_per_code(per);
    }
    KeymapSnapshot layout;
    if (auto read = read_layout(d)) {
      layout = std::move(*read);
    } else {
      layout = layout_.layout();
    }
    lent_type_ = lent_key_type(layout);
    settle_with_keymap(pool_, layout, kPoolSize, kSparesLeftToOthers, levels_per_code());
    layout_.load(std::move(layout), pool_keycodes(pool_));
    layout_.set_locks(read_lock_state(d));
    user_keys_.set_modifier_keys(layout_.modifier_keys());
  }

  // Reads the keymap again when the server reported a change since the last look, and follows the
  // locked group and modifiers. The locks are asked of the server rather than taken from the
  // notices: this keyboard's own unlocking around a key is over by then, though its notices may
  // not all have come in yet.
  void follow_keymap() {
    Display* d = display_.get();
    bool changed = false;
    bool locks = false;
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) {
        changed = true;
      } else if (xkb_event_ >= 0 && ev.type == xkb_event_) {
        const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&ev);
        if (xkb->xkb_type == XkbStateNotify) {
          locks = true;
        } else {
          changed = true;
        }
      }
    }
    if (changed) {
      load_keymap();
    } else if (locks) {
      layout_.set_locks(read_lock_state(d));
    }
  }

  // Gives every lent key code back in one change, unless a keymap change has given it other
  // symbols since; codes lent by an instance now gone go back with them. A refused change leaves
  // the codes lent, for the next give-back.
  void give_back() {
    if (give_back_through(pool_, levels_per_code(), [this](const KeyLoans& loans) -> std::expected<std::vector<int>, std::string> {
          if (!writer_->give_back(loans)) return std::unexpected(std::string("refused"));
          return std::vector<int>{};
        })) {
      ready_at_.clear();
    }
  }

  // Sends the key's events: with `unlock` let go for them, and within a press of `shift` when it is
  // not 0 (a borrowed key's second level).
  std::expected<void, std::string> act(int kc, KeyAction action, ModMask unlock, int shift = 0) {
    Display* d = display_.get();
    if (action == KeyAction::Release && !user_keys_.holds(kc)) {
      // Releasing a key this keyboard does not hold would release the user's.
      return {};
    }
    if (action != KeyAction::Release) {
      UserKeys::KeyState keys{};
      XQueryKeymap(d, keys.data());
      user_keys_.before_press(kc, keys, min_keycode_, max_keycode_);
    }
    // The lock goes off for the key's own events only, and comes back whatever follows.
    if (unlock != 0) {
      XkbLockModifiers(d, XkbUseCoreKbd, unlock, 0);
    }
    if (shift != 0 && action != KeyAction::Release) {
      user_keys_.press(shift);
    }
    if (action != KeyAction::Release) {
      user_keys_.press(kc);
    }
    if (action != KeyAction::Press) {
      user_keys_.release(kc);
    }
    if (shift != 0 && user_keys_.holds(shift)) {
      user_keys_.release(shift);
    }
    if (unlock != 0) {
      XkbLockModifiers(d, XkbUseCoreKbd, unlock, unlock);
    }
    user_keys_.after_key();
    // Key events of valid key codes draw no errors; flushing keeps one round trip per key (the
    // key-state query) instead of two.
    XFlush(d);
    return {};
  }

  DisplayPtr display_;
  UserKeys user_keys_;
  std::optional<KeymapWriter> writer_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  LayoutCache layout_;
  LentType lent_type_;
  KeyPool pool_;
  std::map<int, Clock::time_point> ready_at_;  // when a lent code's mapping has settled
  int xkb_event_ = -1;                         // the first XKB event code, -1 without XKB
  // Guards the connection and everything above against the give-back thread.
  std::mutex mutex_;
  std::optional<GiveBackTimer> timer_;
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
