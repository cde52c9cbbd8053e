// Test support: a client program started with its standard output piped to the test, which reads
// the lines it reports there ("READY <pid>", "TEXT <hex>", ...) with deadlines.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {

// A client program and its report lines. The text of its last "TEXT <hex>" line is kept. Stopped
// (by its pid) when destroyed.
class ReportingChild {
 public:
  // wait: how long next and wait_text wait when they are not told.
  explicit ReportingChild(std::chrono::milliseconds wait) : wait_(wait) {}
  virtual ~ReportingChild() = default;

  // Starts argv with options, its standard output piped here, and waits up to ready_within for its
  // "READY " line: the rest of that line, or nothing when it did not come.
  std::optional<std::string> start(const std::vector<std::string>& argv, Child::Options options,
                                   std::chrono::milliseconds ready_within);

  // The rest of the next line starting with prefix, skipping others.
  std::optional<std::string> next(const std::string& prefix) { return next(prefix, wait_); }
  std::optional<std::string> next(const std::string& prefix, std::chrono::milliseconds timeout);

  // Waits until the client has reported exactly text; returns what it last reported.
  std::string wait_text(const std::string& text) { return wait_text(text, wait_); }
  std::string wait_text(const std::string& text, std::chrono::milliseconds timeout);

  // The text of the last TEXT line read.
  const std::string& text() const { return text_; }

 protected:
  // Every line as it is read, before text() follows it: for a client that reports more kinds of line.
  virtual void heard(const std::string& line) { (void)line; }

 private:
  std::chrono::milliseconds wait_;
  Child child_;
  std::string text_;
};

}  // namespace velloquent::testing
