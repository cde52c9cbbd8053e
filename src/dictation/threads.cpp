/*
 * Counts every thread started through spawn_detached under one mutex. Each thread decrements the
 * count as its body returns. When the count reaches zero, a condition variable is signalled, and
 * wait_for_detached_threads blocks on it.
 */
#include "dictation/threads.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"

namespace velloquent::dictation {
namespace {

std::mutex g_mutex;
std::condition_variable g_idle;
int g_running = 0;

}  // namespace

void spawn_detached(std::function<void()> body) {
  {
    std::lock_guard lock(g_mutex);
    // The count rises before the thread exists, so a waiter cannot see zero between the spawn and
    // the thread's start.
    ++g_running;
  }
  try {
    std::thread([body = std::move(body)] {
      body();
      std::lock_guard lock(g_mutex);
      if (--g_running == 0) {
        g_idle.notify_all();
      }
    }).detach();
  } catch (const std::system_error& e) {
    base::logger(base::kTargetLib)->error("Failed to spawn thread: {}", e.what());
    std::abort();
  }
}

bool wait_for_detached_threads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_mutex);
  // The predicate absorbs spurious wakeups and returns true at once when nothing is running.
  return g_idle.wait_for(lock, timeout, [] { return g_running == 0; });
}

}  // namespace velloquent::dictation
