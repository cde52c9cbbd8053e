// Holds ibus' engine off through the adapter, recorded in the file named by argv[1], says HELD and
// waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "platform/linux/input_method_linux.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto methods = velloquent::platform::linux_im::make_linux_input_methods(argv[1]);
  for (const auto& f : methods->probe().frameworks) {
    if (f.framework == velloquent::platform::InputFramework::Ibus && f.engine_on) {
      if (auto held = methods->hold_off(f); !held) {
        std::printf("FAILED %s\n", held.error().c_str());
        return 1;
      }
      std::printf("HELD\n");
      std::fflush(stdout);
      for (;;) pause();
    }
  }
  std::printf("FAILED no ibus engine on\n");
  return 1;
}
