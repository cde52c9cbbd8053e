// What the keyboard sends around its own key when the user holds keys: the user's modifiers let go
// and pressed again once the keyboard holds nothing, a held letter lifted (and not pressed again),
// and every event told to the ledger first.
#include <gmock/gmock.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/x11_user_keys.h"

namespace velloquent::platform::x11 {
namespace {

constexpr int kControl = 37;
constexpr int kShift = 50;
constexpr int kA = 38;
constexpr int kQ = 24;

UserKeys::KeyState state_of(const std::vector<int>& held) {
  UserKeys::KeyState keys{};
  for (const int kc : held) keys[static_cast<std::size_t>(kc / 8)] |= static_cast<char>(1 << (kc % 8));
  return keys;
}

TEST(UserKeys, AKeyIsSentFreeOfWhatTheUserHolds) {
  struct Case {
    const char* name;
    std::vector<int> held;  // by the user, as the server reports them
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"nothing held", {}, {"+38", "-38"}},
      {"Control held: let go, pressed again", {kControl}, {"-37", "+38", "-38", "+37"}},
      {"a letter held: lifted, not pressed again", {kQ}, {"-24", "+38", "-38"}},
      {"the same key held: lifted before it is pressed", {kA}, {"-38", "+38", "-38"}},
      {"Control and a letter", {kControl, kQ}, {"-24", "-37", "+38", "-38", "+37"}},
  };
  for (const auto& c : cases) {
    auto ledger = std::make_shared<InputLedger>();
    std::array<bool, 256> down{};
    for (const int kc : c.held) down[static_cast<std::size_t>(kc)] = true;
    ledger->start_observing(down);  // a key monitor that has seen the user's keys
    std::vector<std::string> sent;
    UserKeys keys(ledger, [&](int kc, bool press) { sent.push_back((press ? "+" : "-") + std::to_string(kc)); });
    keys.set_modifier_keys({kControl, kShift});
    keys.before_press(kA, state_of(c.held), 8, 255);
    keys.press(kA);
    keys.release(kA);
    keys.after_key();
    EXPECT_EQ(sent, c.sent) << c.name;
    // The ledger knows each event as this keyboard's: none reads as the user's.
    for (const auto& event : sent) {
      EXPECT_TRUE(ledger->consume(std::stoi(event.substr(1)), event[0] == '+').has_value()) << c.name << " " << event;
    }
  }
}

// The keyboard's own Shift around a key (a borrowed key's second level): the user's Shift is let go
// first and pressed again only once the keyboard holds nothing.
TEST(UserKeys, TheKeyboardsOwnShiftComesBetweenTheUsers) {
  auto ledger = std::make_shared<InputLedger>();
  std::array<bool, 256> down{};
  down[kShift] = true;
  ledger->start_observing(down);
  std::vector<std::string> sent;
  UserKeys keys(ledger, [&](int kc, bool press) { sent.push_back((press ? "+" : "-") + std::to_string(kc)); });
  keys.set_modifier_keys({kControl, kShift});
  keys.before_press(kA, state_of({kShift}), 8, 255);
  keys.press(kShift);
  keys.press(kA);
  keys.release(kA);
  EXPECT_TRUE(keys.holds(kShift));
  keys.after_key();
  keys.release(kShift);
  keys.after_key();
  EXPECT_THAT(sent, ::testing::ElementsAre("-50", "+50", "+38", "-38", "-50", "+50"));
}

}  // namespace
}  // namespace velloquent::platform::x11
