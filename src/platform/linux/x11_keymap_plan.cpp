/*
 * Decides, for one keyboard device, which lent key codes to rewrite and with what, without talking
 * to the server. plan_lend and plan_give_back both walk the loans and look each code up in the
 * device's keys. They use gives_nothing and holds_only to judge whether a code is still spare or
 * still carries only lent keysyms. lent_description builds the single-group description a lent
 * code receives.
 */
#include "platform/linux/x11_keymap_plan.h"

#include <algorithm>

namespace velloquent::platform::x11 {

KeyDescription empty_key() { return KeyDescription{}; }

bool gives_nothing(const KeyDescription& key) {
  return std::all_of(key.symbols.begin(), key.symbols.end(), [](KeySymbol s) { return s == 0; });
}

// Zero keysyms are skipped, so a key whose symbols are all 0 returns false because seen stays
// false. A key of [a, 0, A] with loan [a, A] returns true; one more keysym b on it makes it false.
bool holds_only(const KeyDescription& key, const std::vector<KeySymbol>& loan) {
  bool seen = false;
  for (const KeySymbol s : key.symbols) {
    if (s == 0) {
      continue;
    }
    if (std::find(loan.begin(), loan.end(), s) == loan.end()) {
      return false;
    }
    seen = true;
  }
  return seen;
}

KeyDescription lent_description(const std::vector<KeySymbol>& loan, LentType type) {
  // A type that reports zero or fewer levels still gets one, so the loan's first keysym is kept.
  // For example, levels 2 with loan [x, X, y] gives [x, X], and levels 4 with loan [x] gives [x,
  // 0, 0, 0].
  const int levels = std::max(1, type.levels);
  KeyDescription out;
  // Only the first group slot names the lent type; the others stay 0, matching the single group
  // set next.
  out.types = {type.index, 0, 0, 0};
  out.group_info = 1;  // one group, wrapping
  out.width = levels;
  out.symbols.assign(static_cast<std::size_t>(levels), 0);
  for (std::size_t level = 0; level < out.symbols.size() && level < loan.size(); ++level) {
    out.symbols[level] = loan[level];
  }
  return out;
}

std::map<int, KeyDescription> plan_lend(const std::map<int, KeyDescription>& keys, const CodeLoans& loans,
                                        LentType type, const CodeLoans& held) {
  std::map<int, KeyDescription> out;
  for (const auto& [kc, loan] : loans) {
    const auto key = keys.find(kc);
    if (key == keys.end()) {
      continue;
    }
    const auto before = held.find(kc);
    const bool ours = gives_nothing(key->second) || holds_only(key->second, loan) ||
                      (before != held.end() && holds_only(key->second, before->second));
    if (!ours) {
      continue;
    }
    const auto lent = lent_description(loan, type);
    // A code already described exactly as the loan would be gets no entry, so nothing is written
    // for it.
    if (lent != key->second) {
      out[kc] = lent;
    }
  }
  return out;
}

std::map<int, KeyDescription> plan_give_back(const std::map<int, KeyDescription>& keys, const CodeLoans& loans,
                                             const std::map<int, KeyDescription>& originals) {
  std::map<int, KeyDescription> out;
  for (const auto& [kc, loan] : loans) {
    const auto key = keys.find(kc);
    // A code that already gives nothing is skipped here too, since holds_only needs at least one
    // keysym to return true.
    if (key == keys.end() || !holds_only(key->second, loan)) {
      continue;
    }
    const auto original = originals.find(kc);
    out[kc] = original != originals.end() ? original->second : empty_key();
  }
  return out;
}

}  // namespace velloquent::platform::x11
