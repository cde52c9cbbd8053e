// The take at quit, before the event loop ends and the app is torn down. The running take is
// cancelled and the recorder told to end; then the threads of the takes get a bounded time to finish
// (called on the main thread, it keeps serving the work they wait for), so that nothing is torn down
// under a live one and a paste caught mid-way still gives the user's clipboard back.
#pragma once

#include "shell/app.h"

namespace velloquent::dictation {

// Refuses further presses, cancels the current take (nothing more of it is delivered), abandons
// the recorder and waits up to the take state's quit_wait for the take's threads and the capture
// thread to end. False when some are still running: the caller must not tear the app down; the
// user's clipboard held by an unfinished paste has then been put back already.
bool end_takes_for_quit(shell::App& app);

}  // namespace velloquent::dictation
