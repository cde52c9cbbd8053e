/*
 * Starts a client program with its standard output piped and reads that output line by line
 * against deadlines. next is the single reader: it passes each line to heard, keeps the text of
 * any "TEXT <hex>" line, and returns the rest of the first line with the wanted prefix. start and
 * wait_text are both built on next, so a TEXT line seen while waiting for some other prefix still
 * updates text().
 */
#include "support/reporting_child.h"

#include "support/host_output.h"

namespace velloquent::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Time left until deadline, cut to whole milliseconds; used as the timeout of each single read.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

std::optional<std::string> ReportingChild::start(const std::vector<std::string>& argv, Child::Options options,
                                                 std::chrono::milliseconds ready_within) {
  // The reports come on standard output, so it is always piped, whatever the caller's options say.
  options.pipe_stdout = true;
  child_ = Child::spawn(argv, options);
  return next("READY ", ready_within);
}

std::optional<std::string> ReportingChild::next(const std::string& prefix, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // An empty result means the child closed its output or sent no line in the remaining time;
    // either way the wait ends.
    auto line = child_.read_stdout_line(left_until(deadline));
    if (!line) {
      return std::nullopt;
    }
    heard(*line);
    // Checked before the prefix test, so next("TEXT ") updates text_ and also returns the hex
    // undecoded.
    if (line->rfind("TEXT ", 0) == 0) {
      text_ = unhex(line->substr(5));
    }
    if (line->rfind(prefix, 0) == 0) {
      return line->substr(prefix.size());
    }
  }
  return std::nullopt;
}

std::string ReportingChild::wait_text(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Returns early when the last reported text already matches. Otherwise it returns whatever was
  // last reported when the deadline passes or the output ends, so the caller compares the result
  // itself.
  while (text_ != text && Clock::now() < deadline) {
    if (!next("TEXT ", left_until(deadline))) {
      break;
    }
  }
  return text_;
}

}  // namespace velloquent::testing
