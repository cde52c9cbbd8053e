// What every transcription session takes from its caller: the runtime it runs on (an io_context for
// the session task, a thread pool for the blocking PCM pump), the optional text callbacks, and the
// completion that receives the session's one result.
#pragma once

#include <functional>
#include <string>

#include "transcribe/error.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace velloquent::transcribe {

struct SessionRuntime {
  boost::asio::io_context& io;
  boost::asio::thread_pool& blocking;
};

// A callback taking a text; an empty function means the callback is absent. Called on the
// session's task, one call at a time; must be safe off the main thread and must not block long.
using TextCallback = std::function<void(std::string)>;

// Receives the session's result exactly once, on a runtime thread.
using ResultCallback = std::function<void(Result)>;

// Reads the TLS trust store now (tens of milliseconds), so the first session after start-up does not
// spend that time between the key press and its first audio frame. Safe from any thread.
void prepare_tls();

}  // namespace velloquent::transcribe
