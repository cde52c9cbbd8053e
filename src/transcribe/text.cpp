/*
 * Trims white space from both ends by repeatedly asking space_at for the byte length of one white
 * space character at the front, then at the back, and copies what is left; join concatenates
 * sentence texts with no separator.
 */
#include "transcribe/text.h"

#include <array>

namespace velloquent::transcribe {

namespace {

// UTF-8 forms of the white space characters above U+007F.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Tab through carriage return are the contiguous codes 9 to 13, so one range test covers five of
// the six ASCII spaces.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

enum class End { Front, Back };

// Length of the white space character at that end of text, 0 when there is none.
std::size_t space_at(std::string_view text, End end) {
  if (text.empty()) {
    return 0;
  }
  if (is_ascii_space(end == End::Front ? text.front() : text.back())) {
    return 1;
  }
  for (std::string_view space : kWideSpaces) {
    if (end == End::Front ? text.starts_with(space) : text.ends_with(space)) {
      return space.size();
    }
  }
  return 0;
}

}  // namespace

std::string trim_copy(std::string_view text) {
  // Each pass strips one whole character, one byte or several; for a space, a tab, hi and a line
  // feed, the front loop removes 1 byte twice and the back loop 1, leaving hi, while an all-space
  // text ends empty.
  while (const std::size_t n = space_at(text, End::Front)) {
    text.remove_prefix(n);
  }
  while (const std::size_t n = space_at(text, End::Back)) {
    text.remove_suffix(n);
  }
  return std::string(text);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    out += p;
  }
  return out;
}

}  // namespace velloquent::transcribe
