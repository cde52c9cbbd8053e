/*
 * Clears the connection's resource-mask bits from an X id, leaving the client base that all of
 * that client's ids share.
 */
#include "shell/gtk/x11_client_id.h"

#include <X11/Xlibint.h>

namespace velloquent::shell::gtk {

std::uint64_t x_client_of(Display* display, std::uint64_t xid) {
  const auto mask = static_cast<std::uint64_t>(display->resource_mask);
  return xid & ~mask;
}

}  // namespace velloquent::shell::gtk
