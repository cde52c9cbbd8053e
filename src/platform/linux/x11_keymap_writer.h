// Writes borrowed key codes to the X server: a batch of codes lent in one mapping change, and all of
// them given back in one, on every keyboard device, each keeping its own keys (x11_keymap_plan.h
// decides what each device's codes become). Every mapping change costs each client on the display a
// new read of the keyboard mapping, so a batch is one request per device; the spare codes lie
// scattered among the real keys and a request covers the range from the lowest to the highest, so
// each device's keys in between go back exactly as that device has them, read in the same server
// grab. The server carries a write to the attached keyboard that sent keys last over to the core
// keyboard too, and a core client hears of that once (of a write to the core keyboard, twice): the
// attached keyboards are written first and the core keyboard only when, read again, it is not as
// planned. Inside the grab the record of loans on the root window (x11_loan_record.h) is settled
// too: codes lent by a process that is gone go back, and this writer's loans are recorded. Without
// XKB, the core mapping is changed one code at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/x11_keymap_plan.h"
#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_loan_record.h"

struct _XDisplay;

namespace velloquent::platform::x11 {

class KeymapWriter {
 public:
  // xkb: whether the server has XKB. syms_per_code: the core mapping's width. Creates the holder
  // window that names this writer's loans in the record.
  KeymapWriter(_XDisplay* display, bool xkb, int syms_per_code);
  KeymapWriter(const KeymapWriter&) = delete;
  KeymapWriter& operator=(const KeymapWriter&) = delete;

  void set_syms_per_code(int syms_per_code) { syms_per_code_ = syms_per_code; }
  // Each code with the keysyms of its levels (0: none).
  using Keys = CodeLoans;
  // Gives each code its keysyms on the levels of each device's lent type. The codes that the core
  // keyboard no longer has spare (another program gave them keys of their own) are left as they
  // are and returned: they are not lent. An error when the server refused the change; what was
  // written of it has then been undone.
  std::expected<std::vector<int>, std::string> lend(const Keys& keys);
  // Gives each code back what it was, unless it has been given symbols other than the loan's since.
  // False when the server refused; the codes then count as still lent.
  bool give_back(const Keys& loans);
  // Gives back the codes that processes now gone lent and did not give back.
  bool take_back_stale();

  // The codes this writer has lent, as written.
  const Keys& held() const { return held_; }

 private:
  enum class Op { Lend, GiveBack, Settle };
  std::expected<std::vector<int>, std::string> write(const Keys& keys, Op op);
  bool write_xkb(const Keys& keys, Op op, std::vector<int>& taken);
  bool write_core(const Keys& keys, Op op, std::vector<int>& taken);
  // Reads the record, settles it against the live holders and `mine`, writes it back; the loans
  // of holders that are gone.
  CodeLoans settle_record_on_server(const Keys& mine);
  bool holder_alive(const LoanHolder& holder);

  _XDisplay* display_;
  bool xkb_;
  int syms_per_code_;
  LoanHolder self_;
  unsigned long record_atom_ = 0;
  unsigned long token_atom_ = 0;
  Keys held_;
  std::map<std::pair<int, int>, KeyDescription> originals_;  // (device, code) before the first loan
  int errors_ = 0;  // seen while looking at holders, for the write's count
};

}  // namespace velloquent::platform::x11
