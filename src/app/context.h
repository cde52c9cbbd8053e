// The application context: the fixed configuration and the embedded pages, built on a thread of its
// own with an 8 MiB stack while start-up waits.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "shell/assets.h"

namespace velloquent::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

struct AppContext {
  std::string product_name = "Velloquent";
  std::string version = "0.3.9";
  std::string identifier = "com.velloquent.app";
  shell::AssetTable pages;
};

// Checks that the pages hold the main page; an error names what is missing.
std::expected<AppContext, std::string> build_context(shell::AssetTable pages);

// Runs fn on a new thread with a stack of stack_bytes and waits for it. False when the thread could
// not be created.
bool run_on_sized_thread(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace velloquent::app
