/*
 * Checks judge_paste_reads, which decides from the clipboard reads after Ctrl+V whether the paste
 * target has fetched its data and stopped reading. Each read carries a time, whether the paste
 * target made it, and whether it fetched data or only asked for the target list. The verdict is
 * Waiting, with a time to check again, or one of NotFetched, Settled or Unsettled.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/paste_reads.h"

namespace velloquent::shell {
namespace {

using std::chrono::milliseconds;

// The quiet while must pass after the target's last read before reads count as settled.
constexpr auto kQuiet = milliseconds(500);
// Measured from Ctrl+V; no wait runs past it.
constexpr auto kDeadline = milliseconds(2000);

// Reads given as (ms after Ctrl+V, from the target, data).
struct Read {
  int ms;
  bool target;
  bool data;
};

struct Case {
  const char* name;
  std::vector<Read> reads;
  int now_ms;
  PasteReadsState state;
  // Only checked when the expected state is Waiting.
  int until_ms;  // for Waiting
};

TEST(PasteReadsTest, TheTargetsReadsSettleOnlyAfterAQuietWhileWithinTheDeadline) {
  // Before the target fetches data, the wait runs to the 2000 deadline, and at the deadline the
  // state is NotFetched. After a fetch, any read by the target, even TARGETS alone, restarts the
  // wait to last read + 500, capped at 2000. For example, reads at 20 then 400 wait until 900, and
  // a fetch at 1800 waits until 2000 and is Unsettled there. Reads from other clients are ignored.
  const Case cases[] = {
      {"nothing yet", {}, 100, PasteReadsState::Waiting, 2000},
      {"nothing ever", {}, 2000, PasteReadsState::NotFetched, 0},
      {"TARGETS alone is no fetch", {{50, true, false}}, 1000, PasteReadsState::Waiting, 2000},
      {"one fetch, still within the quiet while", {{50, true, true}}, 400, PasteReadsState::Waiting, 550},
      {"one fetch, then quiet", {{50, true, true}}, 550, PasteReadsState::Settled, 0},
      // A browser: TARGETS, then two targets 300 ms apart: the first read's quiet while is cut short.
      {"second read 300 ms after the first",
       {{10, true, false}, {20, true, true}, {320, true, true}},
       600,
       PasteReadsState::Waiting,
       820},
      {"browser reads over", {{10, true, false}, {20, true, true}, {320, true, true}}, 820, PasteReadsState::Settled, 0},
      {"TARGETS after the fetch restarts the quiet while",
       {{20, true, true}, {400, true, false}},
       600,
       PasteReadsState::Waiting,
       900},
      // A history tool reading after each owner change is no read of the target.
      {"other client's fetch", {{500, false, true}}, 1200, PasteReadsState::Waiting, 2000},
      {"other client's fetch only", {{500, false, true}}, 2000, PasteReadsState::NotFetched, 0},
      {"slow target after another client",
       {{500, false, true}, {800, true, true}},
       1200,
       PasteReadsState::Waiting,
       1300},
      {"slow target settled", {{500, false, true}, {800, true, true}}, 1300, PasteReadsState::Settled, 0},
      {"quiet while capped by the deadline", {{1800, true, true}}, 1900, PasteReadsState::Waiting, 2000},
      {"still reading at the deadline", {{1800, true, true}}, 2000, PasteReadsState::Unsettled, 0},
  };
  // Every time is an offset from one clock reading, so all the cases share one base.
  const auto sent = PasteClock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PasteRead> reads;
    for (const auto& r : c.reads) reads.push_back({sent + milliseconds(r.ms), r.target, r.data});
    const auto verdict = judge_paste_reads(reads, sent, sent + milliseconds(c.now_ms), kQuiet, kDeadline);
    EXPECT_EQ(verdict.state, c.state);
    if (c.state == PasteReadsState::Waiting) {
      EXPECT_EQ(verdict.until, sent + milliseconds(c.until_ms));
    }
  }
}

}  // namespace
}  // namespace velloquent::shell
