// When a paste's reads are over. An application may read the pasted text several times for one
// Ctrl+V (Chromium asks TARGETS, then text/plain;charset=utf-8, then UTF8_STRING), and other clients
// (a clipboard manager, a history tool) read it on their own after each owner change. The reads of
// the paste's target settle once it fetched the text and then asked nothing for a quiet while; the
// wait for that is bounded by a deadline from the Ctrl+V.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace velloquent::shell {

using PasteClock = std::chrono::steady_clock;

// One selection request made while the paste text was offered.
struct PasteRead {
  PasteClock::time_point at;
  bool from_target = false;  // the requestor window belongs to the client of the paste's target
  bool data = false;         // a target carrying the text, not TARGETS, TIMESTAMP or the like
};

enum class PasteReadsState {
  Waiting,      // no verdict yet: ask again at `until`
  Settled,      // the target fetched the text and has asked nothing for the quiet while
  Unsettled,    // the deadline passed while the target was still reading
  NotFetched,   // the deadline passed without a fetch of the text by the target
};

struct PasteReadsVerdict {
  PasteReadsState state = PasteReadsState::Waiting;
  PasteClock::time_point until{};  // for Waiting: when the verdict may change without a new read
};

// The verdict at `now` over the reads made since the Ctrl+V at `sent` (older ones must not be in
// `reads`). Only reads from the target count; any of its requests restarts the quiet while, and only
// its data reads make it a fetch.
PasteReadsVerdict judge_paste_reads(const std::vector<PasteRead>& reads, PasteClock::time_point sent,
                                    PasteClock::time_point now, std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds deadline);

}  // namespace velloquent::shell
