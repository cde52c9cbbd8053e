// The dictation services bound to the real modules: windows, clipboard text, opener and global
// shortcuts from the app handle, paste and typing from the paste module, the frontmost application
// and screens from the platform bundle in managed state, the cues on the managed audio host, and the
// sessions and history of session_binding.h.
#pragma once

#include <memory>

#include "dictation/services.h"
#include "shell/app.h"

namespace velloquent::dictation {

std::shared_ptr<Services> make_services(shell::App& app);

}  // namespace velloquent::dictation
