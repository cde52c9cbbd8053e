// Which X client made a resource: every id a client allocates shares the client's base, the bits
// outside the server's resource mask. Kept apart from the toolkit headers: it reads the mask from
// the connection's own setup, which only Xlib's internal header shows.
#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace velloquent::shell::gtk {

// The client part of an X id, with the resource mask of the connection `display` (the server hands
// every client the same mask).
std::uint64_t x_client_of(Display* display, std::uint64_t xid);

}  // namespace velloquent::shell::gtk
