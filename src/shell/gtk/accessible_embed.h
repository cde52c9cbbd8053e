#pragma once

namespace velloquent::shell::gtk {

// The accessibility bridge (at-spi2-core's atk-bridge, 2.46 on Debian 12) tells each embedded web
// process, by a D-Bus message, where its pages sit in our accessible tree, and never releases that
// message: one for every webview, so each take's overlay left about 600 bytes behind. Once the GTK
// toolkit has started, this sends that same message on the bridge's own connection and releases it.
// Without the bridge (no accessibility bus, NO_AT_BRIDGE=1) it changes nothing.
void mend_accessible_embedding();

}  // namespace velloquent::shell::gtk
