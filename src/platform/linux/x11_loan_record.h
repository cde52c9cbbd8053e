// The record of borrowed key codes kept on the X server, so that codes a process lent and never gave
// back (it was killed) go back to what they were at the next start in the same X session, or at any
// later give-back. Each loan names its holder: a window of the lending connection, which the server
// destroys with that connection, and a token the holder window carries, since a later client may be
// given the same window id. A loan whose holder is gone goes back unless the code has been changed
// since (it gives other keysyms now); either way it leaves the record. Pure: the writer
// (x11_keymap_writer.h) reads and writes the record inside the same server grab as the keymap.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "platform/linux/x11_keymap_plan.h"

namespace velloquent::platform::x11 {

// Who lent a code: the holder window and its token.
struct LoanHolder {
  std::uint32_t window = 0;
  std::uint32_t token = 0;
  auto operator<=>(const LoanHolder&) const = default;
};

struct RecordedLoan {
  LoanHolder holder;
  int keycode = 0;
  std::vector<KeySymbol> symbols;  // by level, kLoanLevels of them (0 where none)
  bool operator==(const RecordedLoan&) const = default;
};

// A loan carries the keysyms of this many levels in the record.
inline constexpr std::size_t kLoanLevels = 2;

// The record as 32-bit items of the root window's property: per loan its holder's window and token,
// the key code and the keysym of each level.
std::vector<std::uint32_t> encode_loans(const std::vector<RecordedLoan>& loans);
// The record read back; an incomplete last loan (a record cut short) is dropped.
std::vector<RecordedLoan> decode_loans(std::span<const std::uint32_t> items);

// The distinct holders of a record, other than `self`.
std::set<LoanHolder> other_holders(const std::vector<RecordedLoan>& record, const LoanHolder& self);

// A record settled: the loans of holders that are gone, to give back (each code once, the latest
// loan of it), and the record to keep: the live holders' loans, with this holder's replaced by
// `mine`.
struct SettledRecord {
  CodeLoans stale;
  std::vector<RecordedLoan> kept;
  bool operator==(const SettledRecord&) const = default;
};
SettledRecord settle_record(const std::vector<RecordedLoan>& record, const LoanHolder& self,
                            const std::set<LoanHolder>& live, const CodeLoans& mine);

}  // namespace velloquent::platform::x11
