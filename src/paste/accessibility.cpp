/*
 * Reports whether the process is trusted, showing the system prompt only when it is not.
 */
#include "paste/paste.h"

namespace velloquent::paste {

bool request_accessibility_with_prompt(shell::App& app) {
  auto& access = *platform_of(app).accessibility;
  if (access.is_process_trusted()) {
    return true;
  }
  return access.is_process_trusted_with_prompt();
}

}  // namespace velloquent::paste
