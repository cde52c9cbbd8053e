// Right Ctrl, the push-to-talk key, pressed and let go through XTest from the test's own process, so
// that the moment of the press is known on the clock the local service records its audio with.
#pragma once

#include <chrono>
#include <string>

namespace velloquent::testing {

class PushToTalkKey {
 public:
  explicit PushToTalkKey(const std::string& display);
  ~PushToTalkKey();
  PushToTalkKey(const PushToTalkKey&) = delete;
  PushToTalkKey& operator=(const PushToTalkKey&) = delete;

  bool ok() const;
  // The moment just before the press was sent; the server has handled it when this returns.
  std::chrono::steady_clock::time_point press();
  void release();

 private:
  struct Connection;
  Connection* connection_;
};

}  // namespace velloquent::testing
