// What a mapping change of borrowed key codes writes on each keyboard device, and the record of
// loans that the next start in the same X session reads back: codes lent by a process that is gone
// go back, unless someone has changed them since; live holders' loans stay.
#include <gmock/gmock.h>

#include "platform/linux/x11_keymap_plan.h"
#include "platform/linux/x11_loan_record.h"

namespace velloquent::platform::x11 {
namespace {

constexpr KeySymbol kZhong = 0x1004e2d;
constexpr KeySymbol kWen = 0x1006587;
constexpr KeySymbol kYi = 0x1004e00;
constexpr KeySymbol kA = 'a';
constexpr KeySymbol kAUpper = 'A';

// A real key: two levels of the device's type 2 (as de's or us' letters are).
KeyDescription real_key(KeySymbol lower, KeySymbol upper) { return KeyDescription{{2, 0, 0, 0}, 1, 2, {lower, upper}}; }

constexpr LentType kAlphabetic{2, 2};

// Each device's codes as planned: spare ones get the loan; a code with a key of its own on that
// device (another layout, or another program's loan) keeps it; a code that holds only its loan,
// ours from before or the same again, is ours to write.
TEST(KeymapPlan, LendingWritesOnlyTheSpareCodesOfEachDevice) {
  const CodeLoans loans = {{93, {kZhong, kYi}}, {97, {kWen, 0}}};
  struct Case {
    const char* what;
    std::map<int, KeyDescription> keys;
    CodeLoans held;
    std::vector<int> written;
  };
  const Case cases[] = {
      {"both spare", {{93, empty_key()}, {97, empty_key()}}, {}, {93, 97}},
      {"97 a real key on this device", {{93, empty_key()}, {97, real_key(kA, kAUpper)}}, {}, {93}},
      {"97 lent by another program", {{93, empty_key()}, {97, lent_description({kA, 0}, kAlphabetic)}}, {}, {93}},
      {"93 ours from before", {{93, lent_description({kA, 0}, kAlphabetic)}, {97, empty_key()}}, {{93, {kA, 0}}}, {93, 97}},
      {"97 already so", {{93, empty_key()}, {97, lent_description({kWen, 0}, kAlphabetic)}}, {}, {93}},
      {"97 not on this device", {{93, empty_key()}}, {}, {93}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_lend(c.keys, loans, kAlphabetic, c.held);
    std::vector<int> written;
    for (const auto& [kc, key] : plan) {
      written.push_back(kc);
      EXPECT_EQ(key, lent_description(loans.at(kc), kAlphabetic)) << c.what << " " << kc;
    }
    EXPECT_EQ(written, c.written) << c.what;
  }
  // The lent key: one group of the device's type, its levels' keysyms.
  EXPECT_EQ(lent_description({kZhong, kYi}, kAlphabetic), (KeyDescription{{2, 0, 0, 0}, 1, 2, {kZhong, kYi}}));
  EXPECT_EQ(lent_description({kWen, 0}, LentType{5, 4}), (KeyDescription{{5, 0, 0, 0}, 1, 4, {kWen, 0, 0, 0}}));
}

TEST(KeymapPlan, GivingBackLeavesWhatSomeoneChangedSince) {
  const CodeLoans loans = {{93, {kZhong, kYi}}, {97, {kWen, 0}}, {103, {kA, 0}}};
  const KeyDescription original{{0, 0, 0, 0}, 0, 0, {}};
  const std::map<int, KeyDescription> keys = {
      {93, lent_description({kZhong, kYi}, kAlphabetic)},
      // The server spread the loan over a second group: still only ours.
      {97, KeyDescription{{2, 2, 0, 0}, 2, 2, {kWen, 0, kWen, 0}}},
      // Changed by another program since.
      {103, real_key('x', 'X')},
  };
  const auto plan = plan_give_back(keys, loans, {{93, original}});
  EXPECT_EQ(plan, (std::map<int, KeyDescription>{{93, original}, {97, empty_key()}}));
  // A code that gives nothing already is not written again.
  EXPECT_TRUE(plan_give_back({{93, empty_key()}}, loans).empty());
}

TEST(LoanRecord, ReadsBackWhatWasWritten) {
  const std::vector<RecordedLoan> loans = {
      {{0x200001, 77}, 93, {kZhong, kYi}},
      {{0x200001, 77}, 97, {kWen, 0}},
      {{0x400003, 9}, 103, {kA, kAUpper}},
  };
  const auto items = encode_loans(loans);
  EXPECT_EQ(items.size(), 15u);
  EXPECT_EQ(decode_loans(items), loans);
  // A record cut short loses only its incomplete last loan.
  auto cut = items;
  cut.resize(12);
  EXPECT_EQ(decode_loans(cut), std::vector<RecordedLoan>(loans.begin(), loans.begin() + 2));
  EXPECT_TRUE(decode_loans({}).empty());
}

// The record settled by a writer: the loans of holders that are gone come out to be given back,
// live holders' stay, and the writer's own are replaced by what it holds now.
TEST(LoanRecord, StaleLoansComeOutAndLiveOnesStay) {
  const LoanHolder self{0x600001, 5};
  const LoanHolder dead{0x200001, 77};
  const LoanHolder live{0x400003, 9};
  // The same window id as the dead holder's, with another token: a later client.
  const LoanHolder reused{0x200001, 78};
  const std::vector<RecordedLoan> record = {
      {dead, 93, {kZhong, kYi}},
      {live, 103, {kA, kAUpper}},
      {self, 120, {kWen, 0}},
      {dead, 97, {kWen, 0}},
  };
  EXPECT_EQ(other_holders(record, self), (std::set<LoanHolder>{dead, live}));
  struct Case {
    const char* what;
    std::set<LoanHolder> live;
    CodeLoans mine;
    SettledRecord settled;
  };
  const Case cases[] = {
      {"one holder gone",
       {live},
       {{132, {kYi, 0}}},
       {{{93, {kZhong, kYi}}, {97, {kWen, 0}}}, {{live, 103, {kA, kAUpper}}, {self, 132, {kYi, 0}}}}},
      {"a window id used again is no live holder",
       {live, reused},
       {},
       {{{93, {kZhong, kYi}}, {97, {kWen, 0}}}, {{live, 103, {kA, kAUpper}}}}},
      {"all alive", {live, dead}, {{120, {kWen}}},
       {{}, {{dead, 93, {kZhong, kYi}}, {live, 103, {kA, kAUpper}}, {dead, 97, {kWen, 0}}, {self, 120, {kWen, 0}}}}},
      {"all gone", {}, {}, {{{93, {kZhong, kYi}}, {97, {kWen, 0}}, {103, {kA, kAUpper}}}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settle_record(record, self, c.live, c.mine), c.settled) << c.what;
  }
}

}  // namespace
}  // namespace velloquent::platform::x11
