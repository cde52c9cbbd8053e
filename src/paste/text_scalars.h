// A UTF-8 text as its Unicode scalar values, each with its own UTF-8 form: what typing goes through
// one character at a time. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloquent::paste {

// One Unicode scalar value of the text with its UTF-8 form.
struct Scalar {
  char32_t value;
  std::string utf8;
};

// Splits UTF-8 into scalar values; an invalid sequence becomes U+FFFD.
std::vector<Scalar> scalars_of(std::string_view text);

}  // namespace velloquent::paste
