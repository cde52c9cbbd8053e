/*
 * Implements the bounded wait. run makes a private main context the thread default, starts the
 * call, then iterates that context until done() holds or a one-shot timer sets a local flag.
 */
#include "platform/linux/glib_bounded.h"

namespace velloquent::platform::linux_im {

namespace {

gboolean wake(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

BoundedContext::BoundedContext() : context_(g_main_context_new()) {}

BoundedContext::~BoundedContext() { g_main_context_unref(context_); }

bool BoundedContext::run(const std::function<void()>& start, const std::function<bool()>& done,
                         std::chrono::milliseconds timeout) {
  g_main_context_push_thread_default(context_);
  start();
  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(timer, wake, &timed_out, nullptr);
  g_source_attach(timer, context_);
  // Checked before the first iteration, so a call that finished inside start() does not block in a
  // blocking iteration.
  bool finished = done();
  while (!finished && !timed_out) {
    g_main_context_iteration(context_, TRUE);
    finished = done();
  }
  // The timer is destroyed before returning because its callback points at the local timed_out
  // flag.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context_);
  return finished;
}

}  // namespace velloquent::platform::linux_im
