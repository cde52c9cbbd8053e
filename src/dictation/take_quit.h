// The take at quit: the event loop has returned and the app is about to be torn down. The running
// take is cancelled and the recorder told to end; then the threads of the takes get a bounded time
// to finish, so that nothing is torn down under a live one.
#pragma once

#include "shell/app.h"

namespace velloquent::dictation {

// Refuses further presses, cancels the current take (nothing more of it is delivered), abandons
// the recorder and waits up to the take state's quit_wait for the take's threads and the capture
// thread to end. False when some are still running: the caller must not tear the app down.
bool end_takes_for_quit(shell::App& app);

}  // namespace velloquent::dictation
