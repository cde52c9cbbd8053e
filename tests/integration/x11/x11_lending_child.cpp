// A process that borrows key codes and then dies without giving them back: it makes the platform's
// keyboard, has it lend codes for the characters given on the command line (none of them on the
// layout), says LENT, and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/linux/keyboard_x11.h"
#include "platform/linux/x11_input_ledger.h"

namespace {

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += len;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto keyboard = velloquent::platform::x11::make_xtest_keyboard(std::make_shared<velloquent::platform::x11::InputLedger>());
  if (!keyboard) {
    std::fprintf(stderr, "%s\n", keyboard.error().c_str());
    return 1;
  }
  const std::u32string text = decode(argv[1]);
  if (auto lent = (*keyboard)->prepare(text); !lent) {
    std::fprintf(stderr, "%s\n", lent.error().c_str());
    return 1;
  }
  std::printf("LENT\n");
  std::fflush(stdout);
  for (;;) pause();
}
