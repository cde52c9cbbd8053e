#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_permissions.h"

namespace velloquent::platform::x11 {

namespace {

class XTestAccessibility final : public Accessibility {
 public:
  bool is_process_trusted() override {
    DisplayPtr display = open_display(nullptr);
    if (!display) {
      return false;
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) != 0;
  }
  // X has no permission prompt to show.
  bool is_process_trusted_with_prompt() override { return is_process_trusted(); }
};

}  // namespace

std::shared_ptr<Accessibility> make_xtest_accessibility() { return std::make_shared<XTestAccessibility>(); }

}  // namespace velloquent::platform::x11
