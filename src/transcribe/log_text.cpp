#include "transcribe/log_text.h"

#include <fmt/format.h>

namespace velloquent::transcribe {

std::string clip_for_log(std::string_view text) {
  if (text.size() <= LOG_TEXT_LIMIT) {
    return std::string(text);
  }
  // Back up over UTF-8 continuation bytes so that no character is split.
  std::size_t cut = LOG_TEXT_LIMIT;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return fmt::format("{} ... ({} bytes)", text.substr(0, cut), text.size());
}

}  // namespace velloquent::transcribe
