// A small JSON emitter for the settings forms: compact or two-space indented output, members in the
// order they are written, numbers in their shortest round-trip form, and only the escapes JSON needs.
// Internal to the settings module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloquent::settings::detail {

// The shortest decimal text that reads back to the same double: whole numbers keep a ".0", and very
// large or very small magnitudes take an exponent with its sign ("1e+20", "1.5e-07"). Non-finite
// values are written as null.
std::string number_json(double value);

class JsonEmitter {
 public:
  enum class Layout { Compact, Pretty };
  // What to do with a text that is not valid UTF-8: write U+FFFD in place of each bad byte, or fail.
  enum class Malformed { Replace, Fail };

  JsonEmitter(Layout layout, Malformed malformed) : pretty_(layout == Layout::Pretty), fail_(malformed == Malformed::Fail) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void string(std::string_view text);
  void boolean(bool value);
  void null();
  void number(double value);

  // False once a text could not be written (only with Malformed::Fail).
  bool ok() const { return ok_; }
  std::string take() { return std::move(out_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_and_indent();
  void quoted(std::string_view text);

  std::string out_;
  std::vector<bool> has_items_;  // one entry per open array or object
  bool after_key_ = false;
  bool pretty_;
  bool fail_;
  bool ok_ = true;
};

}  // namespace velloquent::settings::detail
