// A fake platform placed into a queue-driven App, with the paste log captured.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "doubles/log_capture.h"
#include "doubles/queue_app.h"
#include "platform/fake/platform_fake.h"

namespace velloquent::paste {

class PasteFixture : public ::testing::Test {
 protected:
  PasteFixture() { app.state().manage<platform::Platform>(fake.bundle()); }

  // Time between two recorded key events.
  std::chrono::milliseconds gap(std::size_t from, std::size_t to) const {
    const auto e = fake.keyboard.entries();
    return std::chrono::duration_cast<std::chrono::milliseconds>(e.at(to).at - e.at(from).at);
  }

  platform::fake::FakePlatform fake;
  velloquent::testing::QueueApp app;
  velloquent::testing::LogCapture log{base::kTargetPaste};
};

}  // namespace velloquent::paste
