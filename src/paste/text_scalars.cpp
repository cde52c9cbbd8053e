/*
 * Decodes UTF-8 by hand, one sequence at a time: the lead byte gives the length and its payload
 * bits, each continuation byte adds six more, and a sequence that is cut short, badly formed,
 * overlong, past U+10FFFF or a surrogate becomes one U+FFFD for its lead byte alone.
 */
#include "paste/text_scalars.h"

#include <array>

namespace velloquent::paste {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::vector<Scalar> scalars_of(std::string_view text) {
  std::vector<Scalar> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    }
    bool valid = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid) {
      static constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    // Only one byte is skipped, so decoding picks up again at the next byte: C0 80 decodes to 0,
    // below the two-byte minimum, giving U+FFFD, then the lone 80 has no length and gives another.
    if (!valid) {
      out.push_back({kReplacement, "\xEF\xBF\xBD"});
      i += 1;
      continue;
    }
    out.push_back({cp, std::string(text.substr(i, len))});
    i += len;
  }
  return out;
}

}  // namespace velloquent::paste
