// The desktop's input-method frameworks: fcitx5 over its D-Bus controller and ibus through libibus,
// behind platform::InputMethods. An ibus engine held off is recorded in `record_file` before its
// global engine changes and forgotten once it is back; a start finds there what a process that died
// holding it left, and gives it back when the engine is still what that hold set.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/input_method.h"

namespace velloquent::platform::linux_im {

std::shared_ptr<InputMethods> make_linux_input_methods(std::filesystem::path record_file);

}  // namespace velloquent::platform::linux_im
