// The error value of the transcription sessions. Its text, the form that callers store and show, is
// the message alone; a context error also carries the cause (the connection layer's error), which is
// kept for the log and never part of the text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace velloquent::transcribe {

class Error {
 public:
  static Error plain(std::string message) { return Error(std::move(message), std::nullopt); }
  static Error context(std::string message, std::string cause) {
    return Error(std::move(message), std::move(cause));
  }

  const std::string& text() const { return message_; }
  const std::optional<std::string>& cause() const { return cause_; }

  bool operator==(const Error&) const = default;

 private:
  Error(std::string message, std::optional<std::string> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}

  std::string message_;
  std::optional<std::string> cause_;
};

// What a session returns: its text, or an error value.
using Result = std::expected<std::string, Error>;

}  // namespace velloquent::transcribe
