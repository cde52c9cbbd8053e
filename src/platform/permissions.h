// The two permissions the system asks of the user: accessibility trust (key synthesis) and the
// microphone.
#pragma once

#include <functional>

namespace velloquent::platform {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual bool is_process_trusted() = 0;
  // Like is_process_trusted, showing the system's permission prompt when not trusted.
  virtual bool is_process_trusted_with_prompt() = 0;
};

// Microphone authorization status numbers.
enum class MicrophoneStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

class Microphone {
 public:
  virtual ~Microphone() = default;
  virtual MicrophoneStatus authorization_status() = 0;
  // Asks for access; done is called once with the answer, possibly on another thread.
  virtual void request_access(std::function<void(bool granted)> done) = 0;
};

}  // namespace velloquent::platform
