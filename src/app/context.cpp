/*
 * Checks that the embedded pages hold the main page before building the context, and runs a
 * function on a new, joined thread with a chosen stack size; run.cpp builds the context through
 * that thread.
 */
#include "app/context.h"

#include <pthread.h>

namespace velloquent::app {

std::expected<AppContext, std::string> build_context(shell::AssetTable pages) {
  if (!shell::find_asset(pages, "/")) {
    return std::unexpected(std::string("the embedded pages have no /index.html"));
  }
  AppContext context;
  context.pages = pages;
  return context;
}

namespace {

void* thread_entry(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread{};
  // fn is passed by address, and the join below keeps the caller's fn alive while the thread runs
  // it; a stack size that is refused skips thread creation.
  const bool started = sized && pthread_create(&thread, &attr, thread_entry, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_setname_np(thread, "context");
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace velloquent::app
