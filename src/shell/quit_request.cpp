/*
 * Keeps the quit request in one process-wide atomic flag that request_quit sets and quit_requested
 * reads; nothing resets it.
 */
#include "shell/quit_request.h"

#include <atomic>

namespace velloquent::shell {
namespace {

std::atomic<bool> g_quit_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag is set from a signal handler");

}  // namespace

void request_quit() noexcept { g_quit_requested.store(true); }

bool quit_requested() noexcept { return g_quit_requested.load(); }

}  // namespace velloquent::shell
