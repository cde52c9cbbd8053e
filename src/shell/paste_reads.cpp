/*
 * Reaches a verdict in one pass over the recorded reads, keeping only the target's reads and
 * noting whether any was a data read and the latest time among them.
 */
#include "shell/paste_reads.h"

#include <algorithm>

namespace velloquent::shell {

PasteReadsVerdict judge_paste_reads(const std::vector<PasteRead>& reads, PasteClock::time_point sent,
                                    PasteClock::time_point now, std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds deadline) {
  bool fetched = false;
  PasteClock::time_point last{};
  bool any = false;
  for (const auto& read : reads) {
    if (!read.from_target) continue;
    fetched = fetched || read.data;
    last = any ? std::max(last, read.at) : read.at;
    any = true;
  }
  const auto end = sent + deadline;
  // Settled is tested before the deadline, so a fetch followed by a quiet while still counts as
  // Settled when the check runs after the deadline.
  if (fetched && now >= last + quiet) return {PasteReadsState::Settled, {}};
  if (now >= end) return {fetched ? PasteReadsState::Unsettled : PasteReadsState::NotFetched, {}};
  return {PasteReadsState::Waiting, fetched ? std::min(last + quiet, end) : end};
}

}  // namespace velloquent::shell
