/*
 * Converts between the loan record and the flat 32-bit items stored on the root window, and
 * settles a record read back against the holders still alive and this process's current loans.
 * Each loan takes kItemsPerLoan items, which is five with two levels. Settling drops this holder's
 * old entries, keeps live holders' loans, turns dead holders' loans into code-to-symbols
 * give-backs, then appends this holder's current loans.
 */
#include "platform/linux/x11_loan_record.h"

namespace velloquent::platform::x11 {

namespace {

// Holder window, token, key code, then the levels' keysyms.
constexpr std::size_t kItemsPerLoan = 3 + kLoanLevels;

}  // namespace

std::vector<std::uint32_t> encode_loans(const std::vector<RecordedLoan>& loans) {
  std::vector<std::uint32_t> out;
  out.reserve(loans.size() * kItemsPerLoan);
  for (const auto& loan : loans) {
    out.push_back(loan.holder.window);
    out.push_back(loan.holder.token);
    out.push_back(static_cast<std::uint32_t>(loan.keycode));
    for (std::size_t level = 0; level < kLoanLevels; ++level) {
      // Missing levels are written as 0, and symbols past kLoanLevels are not written.
      out.push_back(level < loan.symbols.size() ? loan.symbols[level] : 0);
    }
  }
  return out;
}

std::vector<RecordedLoan> decode_loans(std::span<const std::uint32_t> items) {
  std::vector<RecordedLoan> out;
  // Stops once less than a full loan remains; for example, 12 items decode to two loans and the
  // last 2 items are ignored.
  for (std::size_t at = 0; at + kItemsPerLoan <= items.size(); at += kItemsPerLoan) {
    RecordedLoan loan;
    loan.holder = {items[at], items[at + 1]};
    loan.keycode = static_cast<int>(items[at + 2]);
    loan.symbols.assign(items.begin() + static_cast<std::ptrdiff_t>(at + 3),
                        items.begin() + static_cast<std::ptrdiff_t>(at + kItemsPerLoan));
    out.push_back(std::move(loan));
  }
  return out;
}

std::set<LoanHolder> other_holders(const std::vector<RecordedLoan>& record, const LoanHolder& self) {
  std::set<LoanHolder> out;
  for (const auto& loan : record) {
    if (loan.holder != self) {
      // The set removes duplicates, so a holder with several loans appears once.
      out.insert(loan.holder);
    }
  }
  return out;
}

SettledRecord settle_record(const std::vector<RecordedLoan>& record, const LoanHolder& self,
                            const std::set<LoanHolder>& live, const CodeLoans& mine) {
  SettledRecord out;
  for (const auto& loan : record) {
    if (loan.holder == self) {
      continue;
    }
    if (live.contains(loan.holder)) {
      out.kept.push_back(loan);
    } else {
      // A later loan of the same code overwrites an earlier one, so the last entry in the record
      // wins.
      out.stale[loan.keycode] = loan.symbols;
    }
  }
  for (const auto& [kc, symbols] : mine) {
    // This holder's symbols are padded with 0 or cut to kLoanLevels, matching what encode_loans
    // writes.
    std::vector<KeySymbol> levels(kLoanLevels, 0);
    for (std::size_t level = 0; level < levels.size() && level < symbols.size(); ++level) {
      levels[level] = symbols[level];
    }
    out.kept.push_back(RecordedLoan{self, kc, std::move(levels)});
    // A code we hold now is no longer a dead holder's to give back.
    out.stale.erase(kc);
  }
  return out;
}

}  // namespace velloquent::platform::x11
