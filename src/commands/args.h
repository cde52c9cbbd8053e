// The arguments of one command call as the bodies receive them: JSON members taken by key from the
// call's argument object with their type rules (text, bool, number, integer), managed state taken
// by type, and the error texts the page receives when one cannot be obtained.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace velloquent::commands {

class CallArgs {
 public:
  // Parses the call's argument text once; a call whose text is not an object has no members.
  explicit CallArgs(const shell::CommandCall& call);

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  std::expected<double, std::string> number(std::string_view key) const;
  // A JSON integer that fits a signed 64-bit integer; fractions and exponents are refused.
  std::expected<std::int64_t, std::string> integer(std::string_view key) const;

  const shell::CommandCall& call() const { return call_; }

  // "invalid args `key` for command `name`: cause".
  std::string invalid(std::string_view key, std::string_view cause) const;

 private:
  std::expected<const nlohmann::json*, std::string> member(std::string_view key) const;

  const shell::CommandCall& call_;
  nlohmann::json args_;
};

// The managed value of T, or the text that names the missing field on the command.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed(shell::App& app, std::string_view field,
                                                       std::string_view command) {
  if (auto value = app.state().get<T>()) return value;
  return std::unexpected("state not managed for field `" + std::string(field) + "` on command `" +
                         std::string(command) + "`. You must call `.manage()` before using this command");
}

}  // namespace velloquent::commands
