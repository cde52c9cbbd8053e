// The frontmost application and the activation of a running application by its process id.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>

namespace velloquent::platform {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // The process id of the application in front, or nullopt when none is.
  virtual std::optional<std::int32_t> frontmost_application_pid() = 0;
  // Brings the application with this pid to the front, ignoring other applications. nullopt when no
  // such application is running; otherwise whether the activation was sent.
  virtual std::optional<bool> activate_application(std::int32_t pid) = 0;
};

}  // namespace velloquent::platform
