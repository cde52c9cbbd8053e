// The process-wide request to quit: raised by a quit signal's handler (it only stores an atomic, so it
// is safe there) or by the app's exit. Work that holds the main thread for long, such as typing a
// text, asks it between its steps and stops early, so that the quit can run.
#pragma once

namespace velloquent::shell {

// Marks the process as quitting. Async-signal-safe; never cleared.
void request_quit() noexcept;
// Whether a quit has been requested.
bool quit_requested() noexcept;

}  // namespace velloquent::shell
