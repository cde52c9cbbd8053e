// The take's detached threads (press, release, Escape, pastes): spawned through one helper that
// counts them, so that a test can wait for every one of them to end before it drops the app.
#pragma once

#include <chrono>
#include <functional>

namespace velloquent::dictation {

// Runs body on a new detached thread. A thread that cannot be spawned ends the process.
void spawn_detached(std::function<void()> body);

// Waits until no thread spawned by spawn_detached runs any more; false when timeout passed first.
bool wait_for_detached_threads(std::chrono::milliseconds timeout);

}  // namespace velloquent::dictation
