// The pool of borrowed key codes: which codes a text's characters get, in how many mapping changes,
// which code gives way when the pool is full, and that giving back restores the keymap it found.
#include <gmock/gmock.h>

#include <map>

#include "chinese_paragraph.h"
#include "platform/linux/x11_key_pool.h"

namespace velloquent::platform::x11 {
namespace {

using Change = KeyPool::Change;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A keymap of spare codes that the pool's changes are applied to, as the X server would.
struct Keymap {
  std::map<int, KeySymbol> codes;
  void apply(const std::vector<Change>& changes) {
    for (const auto& c : changes) {
      codes[c.keycode] = c.symbol;
    }
  }
  void give_back(KeyPool& pool) {
    for (const auto& c : pool.give_back_all()) {
      codes[c.keycode] = 0;
    }
  }
};

using Clock = KeyPool::Clock;
using std::chrono::milliseconds;
const Clock::time_point t0{};

// The batch the keyboard lends ahead of need.
constexpr std::size_t kBatch = 12;

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

constexpr KeySymbol kA = 0x1000100;
constexpr KeySymbol kB = 0x1000101;
constexpr KeySymbol kC = 0x1000102;
constexpr KeySymbol kD = 0x1000103;
constexpr KeySymbol kE = 0x1000104;

TEST(KeyPool, SeveralCharactersGetTheirCodesInOneChange) {
  KeyPool pool({93, 97, 103, 120});
  EXPECT_THAT(pool.lend({kA, kB, kC}, t0), ElementsAre(Change{93, kA}, Change{97, kB}, Change{103, kC}));
  EXPECT_EQ(pool.code_of(kB), 97);
  EXPECT_TRUE(pool.lending());
  // Characters that already have a code cost no change; a new one takes a free code.
  EXPECT_THAT(pool.lend({kB, kA}, t0), ::testing::IsEmpty());
  EXPECT_THAT(pool.lend({kC, kD}, t0), ElementsAre(Change{120, kD}));
}

TEST(KeyPool, AFullPoolReusesTheLeastRecentlyUsedCodeFirst) {
  struct Case {
    const char* name;
    std::vector<int> used;  // codes pressed after lending, in order
    std::vector<Change> expected;
  };
  const Case cases[] = {
      // Lent in the order A, B, C: A has waited longest.
      {"none pressed", {}, {{93, kD}}},
      {"A pressed last", {93}, {{97, kD}}},
      {"B then A pressed", {97, 93}, {{103, kD}}},
      {"all pressed, C first", {103, 93, 97}, {{103, kD}}},
  };
  for (const auto& c : cases) {
    KeyPool pool({93, 97, 103});
    pool.lend({kA, kB, kC}, t0);
    for (const int kc : c.used) pool.used(kc, t0);
    EXPECT_EQ(pool.lend({kD}, t0), c.expected) << c.name;
  }
}

// Lending ahead of need takes only codes that have been idle long enough; the least recently used
// of those first.
TEST(KeyPool, LendingAheadTakesOnlyIdleCodes) {
  KeyPool pool({93, 97, 103});
  pool.lend({kA, kB, kC}, t0);
  pool.used(93, t0 + milliseconds(10));
  pool.used(97, t0 + milliseconds(60));
  pool.used(103, t0 + milliseconds(100));
  const auto at = t0 + milliseconds(150);
  EXPECT_THAT(pool.lend({kD}, at, milliseconds(200)), ::testing::IsEmpty());
  EXPECT_THAT(pool.lend({kD, kE}, at, milliseconds(70)), ElementsAre(Change{93, kD}, Change{97, kE}));
}

TEST(KeyPool, CodesTheTextStillNeedsAreNotTaken) {
  KeyPool pool({93, 97, 103});
  pool.lend({kA, kB, kC}, t0);
  pool.used(103, t0);
  // A is the least recently used but the text needs it again soon; B gives way.
  EXPECT_THAT(pool.lend({kD, kA}, t0), ElementsAre(Change{97, kD}));
  // Every code is needed: nothing can be lent, nothing is taken.
  EXPECT_THAT(pool.lend({kA, kC, kD, kE}, t0), ::testing::IsEmpty());
}

// More distinct missing characters than codes: the first ones needed get codes now, the rest in a
// later change, taking the codes used longest ago.
TEST(KeyPool, MoreDistinctCharactersThanThePoolHolds) {
  const std::u32string text = U"αβγδεαζ";
  const auto on_layout = [](char32_t) { return false; };
  KeyPool pool({93, 97, 103});
  const auto first = missing_ahead(text, on_layout, pool.size(), 1024);
  EXPECT_EQ(first, (std::vector<char32_t>{U'α', U'β', U'γ'}));
  std::vector<KeySymbol> needed;
  for (const char32_t c : first) needed.push_back(0x1000000 | c);
  EXPECT_EQ(pool.lend(needed, t0).size(), 3u);
  for (const char32_t c : std::u32string_view(text).substr(0, 3)) pool.used(*pool.code_of(0x1000000 | c), t0);
  // At δ the text ahead needs δ, ε and α again: α keeps its code although it was used longest ago,
  // δ and ε take the codes of β and γ.
  const auto second = missing_ahead(std::u32string_view(text).substr(3), on_layout, pool.size(), 1024);
  EXPECT_EQ(second, (std::vector<char32_t>{U'δ', U'ε', U'α'}));
  needed.clear();
  for (const char32_t c : second) needed.push_back(0x1000000 | c);
  EXPECT_THAT(pool.lend(needed, t0), ElementsAre(Change{97, 0x1000000 | U'δ'}, Change{103, 0x1000000 | U'ε'}));
  EXPECT_EQ(pool.code_of(0x1000000 | U'α'), 93);
}

TEST(KeyPool, MissingAheadLeavesOutLayoutCharactersNamedKeysAndRepeats) {
  const auto on_layout = [](char32_t c) { return c < 0x80; };
  EXPECT_EQ(missing_ahead(U"a é\tb\né中é中x文", on_layout, 8, 1024), (std::vector<char32_t>{U'é', U'中', U'文'}));
  EXPECT_EQ(missing_ahead(U"é中文", on_layout, 2, 1024), (std::vector<char32_t>{U'é', U'中'}));
  EXPECT_EQ(missing_ahead(U"é中文", on_layout, 8, 2), (std::vector<char32_t>{U'é', U'中'}));
}

TEST(KeyPool, GivingBackRestoresTheKeymapExactly) {
  const Keymap original{{{93, 0}, {97, 0}, {103, 0}, {120, 0}}};
  Keymap keymap = original;
  KeyPool pool({93, 97, 103});
  keymap.apply(pool.lend({kA, kB}, t0));
  keymap.apply(pool.lend({kC}, t0));
  keymap.apply(pool.lend({kD, kE}, t0));  // reuses two codes
  EXPECT_EQ(keymap.codes.at(120), 0u) << "a code outside the pool was touched";
  // Each lent code is given back once, with the keysym it holds now.
  const auto back = KeyPool(pool).give_back_all();
  EXPECT_EQ(back.size(), 3u);
  for (const auto& c : back) EXPECT_EQ(keymap.codes.at(c.keycode), c.symbol);
  keymap.give_back(pool);
  EXPECT_EQ(keymap.codes, original.codes);
  EXPECT_FALSE(pool.lending());
  EXPECT_THAT(pool.give_back_all(), ::testing::IsEmpty());
}

TEST(KeyPool, ARetiredCodeIsNeitherLentNorGivenBack) {
  KeyPool pool({93, 97});
  pool.lend({kA, kB}, t0);
  pool.retire(93);  // a new keymap gave it symbols of its own
  pool.forget(97);  // a new keymap left it empty
  EXPECT_EQ(pool.code_of(kA), std::nullopt);
  EXPECT_EQ(pool.code_of(kB), std::nullopt);
  EXPECT_THAT(pool.give_back_all(), ::testing::IsEmpty());
  EXPECT_THAT(pool.codes(), ElementsAre(97));
  EXPECT_THAT(pool.lend({kC, kD}, t0), ElementsAre(Change{97, kC}));
}

// A keymap of key codes 8 to 15: 9 to 12 spare, 13 a modifier without symbols, the others real keys.
KeymapSnapshot spare_keymap() {
  KeymapSnapshot keymap;
  keymap.min_keycode = 8;
  keymap.types = {KeyType{}};
  keymap.keys.resize(8);
  for (int kc = 8; kc <= 15; ++kc) {
    auto& key = keymap.keys[static_cast<std::size_t>(kc - 8)];
    if (kc == 13) key.modifiers = 0x04;
    if (kc < 9 || kc > 13) key.groups = {KeyGroup{0, {'a'}}};
  }
  return keymap;
}

void give_key(KeymapSnapshot& keymap, int kc, std::vector<KeySymbol> symbols) {
  keymap.keys[static_cast<std::size_t>(kc - 8)].groups = symbols.empty() ? std::vector<KeyGroup>{}
                                                                        : std::vector<KeyGroup>{KeyGroup{0, symbols}};
}

// The pool follows each keymap read from the server: spare codes come in (two slots each, first
// levels first), a code the keymap gave symbols of its own leaves, one it emptied is free again.
TEST(KeyPool, SettlingWithAKeymap) {
  {
    KeyPool pool;
    settle_with_keymap(pool, spare_keymap(), 24, 2, 2);
    EXPECT_THAT(pool.codes(), ElementsAre(9, 10, 9 + kLevelStride, 10 + kLevelStride)) << "two spares left to others";
  }
  {
    KeyPool pool;
    settle_with_keymap(pool, spare_keymap(), 1, 0, 2);
    EXPECT_THAT(pool.codes(), ElementsAre(9, 9 + kLevelStride)) << "at most one code";
  }
  {
    KeyPool pool;
    settle_with_keymap(pool, spare_keymap(), 24, 0, 1);
    EXPECT_THAT(pool.codes(), ElementsAre(9, 10, 11, 12)) << "one level a code";
  }
  struct Case {
    const char* name;
    std::vector<KeySymbol> key_9;  // what the new keymap gives code 9, lent to A and B
    std::vector<int> codes;
    KeySymbol a;  // the symbol slot 9 holds afterwards
  };
  const Case cases[] = {
      {"the key still holds its loans", {kA, kB}, {9, 10, 9 + kLevelStride, 10 + kLevelStride}, kA},
      {"the loans spread over more levels", {kA, kB, kA, kB}, {9, 10, 9 + kLevelStride, 10 + kLevelStride}, kA},
      {"the keymap emptied it", {}, {9, 10, 9 + kLevelStride, 10 + kLevelStride}, 0},
      {"the keymap gave it symbols of its own", {'x'}, {10, 10 + kLevelStride}, 0},
  };
  for (const auto& c : cases) {
    auto keymap = spare_keymap();
    KeyPool pool;
    settle_with_keymap(pool, keymap, 24, 2, 2);
    pool.lend({kA}, t0);
    pool.lend({kC}, t0);  // slot 10
    pool.lend({kB}, t0);  // the first free first level is taken: 9 + kLevelStride is next after 10
    ASSERT_EQ(pool.code_of(kB), 9 + kLevelStride);
    give_key(keymap, 9, c.key_9);
    give_key(keymap, 10, {kC});
    settle_with_keymap(pool, keymap, 24, 2, 2);
    EXPECT_EQ(pool.codes(), c.codes) << c.name;
    EXPECT_EQ(pool.symbol_of(9), c.a) << c.name;
    EXPECT_EQ(pool.code_of(kC), 10) << c.name;
  }
}

// When a mapping change is made: at once for a character needed now, ahead of need only for a
// batch; never with a code pressed within the settle, a short wait instead when the next character
// needs one.
TEST(KeyPool, TheLoanPlanLendsInBatchesAndNeverAFreshlyPressedCode) {
  constexpr auto settle = milliseconds(70);
  constexpr std::size_t batch = 2;
  constexpr KeySymbol kF = 0x1000105;
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pressed;  // (code, ms) after A, B, C, D were lent at 0
    int now_ms;
    std::vector<KeySymbol> needed;
    bool needed_now;
    LoanPlan plan;
  };
  const auto at = [](int ms) { return t0 + milliseconds(ms); };
  const Case cases[] = {
      {"all lent already", {}, 100, {kA, kB}, true, {}},
      {"now, nothing serves yet: wait for the least recently used", {{93, 50}, {97, 55}, {103, 60}, {120, 65}}, 66,
       {kE}, true, {true, at(120)}},
      {"now, a code idle long enough", {{93, 10}, {97, 55}, {103, 60}, {120, 65}}, 90, {kE}, true, {true, std::nullopt}},
      {"now, codes the text needs do not serve", {{93, 10}, {97, 55}, {103, 60}, {120, 65}}, 66, {kE, kA}, true,
       {true, at(125)}},
      {"ahead, a batch serves", {{93, 0}, {97, 0}, {103, 60}, {120, 65}}, 80, {kE, kF}, false, {true, std::nullopt}},
      {"ahead, less than a batch serves", {{93, 0}, {97, 55}, {103, 60}, {120, 65}}, 80, {kE, kF}, false, {}},
      {"ahead, all the text still needs serves", {{93, 0}, {97, 55}, {103, 60}, {120, 65}}, 80, {kE}, false,
       {true, std::nullopt}},
      {"ahead, a code pressed within the settle does not serve", {{93, 0}, {97, 20}, {103, 60}, {120, 65}}, 80, {kE, kF},
       false, {}},
  };
  for (const auto& c : cases) {
    KeyPool pool({93, 97, 103, 120});
    pool.lend({kA, kB, kC, kD}, t0);
    for (const auto& [kc, ms] : c.pressed) pool.used(kc, at(ms));
    EXPECT_EQ(plan_loans(pool, c.needed, c.needed_now, at(c.now_ms), settle, batch), c.plan) << c.name;
  }
  // With free codes the plan lends at once, needed now or not.
  KeyPool free({93, 97, 103});
  EXPECT_EQ(plan_loans(free, {kA, kB, kC}, false, t0, settle, batch), (LoanPlan{true, std::nullopt}));
  EXPECT_EQ(plan_loans(free, {kA}, true, t0, settle, batch), (LoanPlan{true, std::nullopt}));
}

// The Chinese paragraph, every character of it through a borrowed code, typed at the pacing of 5 ms
// a character as the keyboard does it (a plan, a wait, a change, the settle before a new code's
// first press) with the 17 spare codes of the evdev keymap: at most 20 changes, every character on
// a code lent to it, and no code lent again within the settle after its last press.
TEST(KeyPool, AParagraphOfMissingCharactersTakesAFewBatches) {
  constexpr auto settle = milliseconds(70);
  constexpr auto pace = milliseconds(5);
  const std::u32string text = decode(testing::kChineseParagraph);
  ASSERT_EQ(text.size(), 300u);
  const auto on_layout = [](char32_t) { return false; };
  std::vector<int> codes;
  // Each spare code carries a keysym on each of its two levels.
  for (int kc = 100; kc < 117; ++kc) codes.push_back(kc);
  for (int kc = 100; kc < 117; ++kc) codes.push_back(kc + 256);
  KeyPool pool(codes);
  std::map<int, Clock::time_point> ready;
  std::map<int, Clock::time_point> last_press;
  int changes = 0;
  auto now = t0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto upcoming = std::u32string_view(text).substr(i);
    std::vector<KeySymbol> needed;
    for (const char32_t c : missing_ahead(upcoming, on_layout, pool.size(), 1024)) needed.push_back(0x1000000 | c);
    const KeySymbol next = 0x1000000 | text[i];
    const auto plan = plan_loans(pool, needed, !pool.code_of(next), now, settle, kBatch);
    if (plan.lend) {
      if (plan.wait_until) now = std::max(now, *plan.wait_until);
      const auto lent = pool.lend(needed, now, settle);
      ASSERT_FALSE(lent.empty()) << "at " << i;
      ++changes;
      for (const auto& change : lent) {
        if (last_press.contains(change.keycode)) {
          EXPECT_GE(now - last_press[change.keycode], settle) << "code " << change.keycode << " at " << i;
        }
        ready[change.keycode] = now + settle;
      }
    }
    const auto code = pool.code_of(next);
    ASSERT_TRUE(code) << "no code for character " << i;
    now = std::max(now, ready[*code]);
    pool.used(*code, now);
    last_press[*code] = now;
    now += pace;
  }
  ++changes;  // all given back at once
  EXPECT_LE(changes, 20);
  // Within 1.5 times the pacing floor.
  EXPECT_LE(now - t0, pace * 300 * 3 / 2) << changes << " changes";
}


// The pool stays true to the server through the change that carries its decision out: a refused
// lend leaves it as it was (the characters get no code they could be typed with), a code found
// taken by another program leaves the pool, and a refused give-back keeps the codes lent so that
// the next give-back takes them back.
TEST(KeyPool, ThePoolFollowsWhatTheServerDidWithItsChange) {
  constexpr int kLevels = 2;
  const auto pool_of = [] {
    KeyPool pool;
    for (const int slot : {93, 97, 93 + kLevelStride, 97 + kLevelStride}) pool.add(slot);
    return pool;
  };
  const std::vector<KeySymbol> needed = {0x1004e2d, 0x1006587, 0x1004e00};
  const auto refuse = [](const KeyLoans&) -> std::expected<std::vector<int>, std::string> {
    return std::unexpected(std::string("refused"));
  };
  struct Case {
    const char* what;
    KeymapWrite write;
    bool lent;
    std::vector<int> codes_after;                       // the pool's key codes
    std::map<KeySymbol, std::optional<int>> code_of;   // what each keysym is lent to afterwards
  };
  const std::vector<Case> cases = {
      {"accepted", [](const KeyLoans&) { return std::expected<std::vector<int>, std::string>{}; }, true, {93, 97},
       {{0x1004e2d, 93}, {0x1006587, 97}, {0x1004e00, 93 + kLevelStride}}},
      {"refused", refuse, false, {93, 97}, {{0x1004e2d, std::nullopt}, {0x1006587, std::nullopt}, {0x1004e00, std::nullopt}}},
      {"97 taken by another program",
       [](const KeyLoans&) { return std::expected<std::vector<int>, std::string>{std::vector<int>{97}}; }, true, {93},
       {{0x1004e2d, 93}, {0x1006587, std::nullopt}, {0x1004e00, 93 + kLevelStride}}},
  };
  for (const auto& c : cases) {
    KeyPool pool = pool_of();
    KeyLoans written;
    const auto changes = lend_through(pool, needed, t0, milliseconds(0), kLevels, [&](const KeyLoans& keys) {
      written = keys;
      return c.write(keys);
    });
    EXPECT_EQ(changes.has_value(), c.lent) << c.what;
    EXPECT_EQ(written, (KeyLoans{{93, {0x1004e2d, 0x1004e00}}, {97, {0x1006587, 0}}})) << c.what;
    EXPECT_EQ(pool_keycodes(pool), c.codes_after) << c.what;
    for (const auto& [symbol, code] : c.code_of) {
      EXPECT_EQ(pool.code_of(symbol), code) << c.what << " " << std::hex << symbol;
    }
  }

  KeyPool pool = pool_of();
  ASSERT_TRUE(lend_through(pool, needed, t0, milliseconds(0), kLevels,
                           [](const KeyLoans&) { return std::expected<std::vector<int>, std::string>{}; }));
  EXPECT_FALSE(give_back_through(pool, kLevels, refuse));
  EXPECT_TRUE(pool.lending()) << "a refused give-back dropped the codes from the pool";
  EXPECT_EQ(pool.code_of(0x1004e2d), 93);
  KeyLoans given;
  EXPECT_TRUE(give_back_through(pool, kLevels, [&](const KeyLoans& loans) {
    given = loans;
    return std::expected<std::vector<int>, std::string>{};
  }));
  EXPECT_EQ(given, (KeyLoans{{93, {0x1004e2d, 0x1004e00}}, {97, {0x1006587, 0}}}));
  EXPECT_FALSE(pool.lending());
}

}  // namespace
}  // namespace velloquent::platform::x11
