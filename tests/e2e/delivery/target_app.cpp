/*
 * Holds the window lookup shared by the target applications, and the check for which needed
 * programs are not found on PATH.
 */
#include "target_app.h"

namespace velloquent::testing {

std::expected<void, std::string> TargetApp::find_window(const TargetEnvironment& environment,
                                                        const std::string& title_part) {
  // Only a window of the started child's pid counts; it is kept in window_, which to_front()
  // dereferences.
  auto window = TargetWindow::find(environment.display, child_.pid(), title_part, kStartDeadline);
  if (!window) return std::unexpected(name() + ": " + window.error());
  window_ = *window;
  return to_front();
}

std::vector<std::string> programs_missing(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (find_program(name).empty()) out.push_back(name);
  }
  return out;
}

}  // namespace velloquent::testing
