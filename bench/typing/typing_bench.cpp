// Typing throughput: type_text_directly on a real X server (Xvfb, US layout) for a mixed text of
// which about half are characters the layout lacks (each typed through a borrowed key code, with
// the settle of every mapping change), and for plain ASCII, each against the pacing floor measured
// in the same run: a loop that does nothing but the pauses the text's characters are paced by (5 ms
// after each, and 5 ms on either side of the key of one that needs Shift or AltGr).
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include <X11/Xlib.h>

#include "base/log.h"
#include "doubles/gtk_thread_app.h"
#include "paste/paste.h"
#include "platform/linux/x11_layout.h"
#include "platform/linux/x11_layout_reader.h"
#include "platform/linux/x11_platform.h"
#include "support/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 4;
constexpr int kAsciiChars = 400;

// German, French, Chinese and Japanese with punctuation: every non-ASCII character needs a borrowed
// key under the US layout, and there are more distinct ones than spare key codes.
const char* const kSegments[] = {
    "Grüße aus Köln, ça va? — 你好，世界。こんにちは 😀 #42 (a+b)=c; ",
    "我们明天上午十点在会议室见面，请准时参加。See you at ten! ",
    "ありがとうございます、また明日。Thanks, à bientôt! ",
    "这个问题需要再讨论一下，好吗？Talk it over. ",
};

std::size_t scalars(const std::string& s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t non_ascii(const std::string& s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += c >= 0xC0;
  return n;
}

// The pauses the text's characters take at the pacing alone: one after each character, two more
// around the key of a character whose level needs Shift or AltGr under the layout in force.
std::vector<std::chrono::milliseconds> pauses_of(const std::u32string& text) {
  namespace x11 = velloquent::platform::x11;
  std::vector<std::chrono::milliseconds> out;
  Display* d = XOpenDisplay(nullptr);
  const auto layout = x11::read_layout(d);
  const auto locks = x11::read_lock_state(d);
  XCloseDisplay(d);
  for (const char32_t c : text) {
    out.push_back(velloquent::paste::TYPE_CHAR_PAUSE);
    const auto key = c == U' ' || !layout ? std::nullopt : x11::find_key(*layout, c, locks);
    if (key && (key->shift || key->alt_gr)) {
      out.push_back(velloquent::paste::TYPE_SHIFT_PAUSE);
      out.push_back(velloquent::paste::TYPE_SHIFT_PAUSE);
    }
  }
  return out;
}

// Seconds that a loop doing nothing but the pauses takes.
double floor_seconds(const std::vector<std::chrono::milliseconds>& pauses) {
  const auto start = Clock::now();
  for (const auto pause : pauses) {
    std::this_thread::sleep_for(pause);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Seconds that typing the text takes, or a negative value when it fails.
double typing_seconds(velloquent::shell::App& app, const std::string& text) {
  const auto start = Clock::now();
  if (auto r = velloquent::paste::type_text_directly(app, text); !r) {
    fmt::print("typing failed: {}\n", r.error());
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  namespace vt = velloquent::testing;
  vt::XSession session(vt::XSession::Options{.window_manager = false, .dbus = false});
  session.export_to_environment();
  velloquent::base::set_log_stdout(false);
  vt::GtkThreadApp app;
  app.state().manage<velloquent::platform::Platform>(velloquent::platform::x11::make_linux_platform());

  std::string mixed;
  for (int r = 0; r < kRounds; ++r) {
    for (const char* segment : kSegments) mixed += segment;
  }
  std::string ascii;
  for (int i = 0; i < kAsciiChars; ++i) {
    ascii.push_back(static_cast<char>('a' + i % 26));
  }

  const double mixed_s = typing_seconds(app, mixed);
  // The floor is read off the layout alone, without the keys borrowed for the text.
  velloquent::paste::give_back_borrowed_keys(app);
  const double mixed_floor = floor_seconds(pauses_of(decode(mixed)));
  const double ascii_s = typing_seconds(app, ascii);
  const double ascii_floor = floor_seconds(pauses_of(decode(ascii)));
  if (mixed_s < 0 || ascii_s < 0) {
    return 1;
  }
  fmt::print("typing a mixed text of {} characters ({} of them through borrowed keys): {:.3f} s against the "
             "pacing floor {:.3f} s: ratio {:.3f} (goal >= 0.7)\n",
             scalars(mixed), non_ascii(mixed), mixed_s, mixed_floor, mixed_floor / mixed_s);
  fmt::print("typing {} small letters: {:.3f} s against the pacing floor {:.3f} s: ratio {:.3f} (goal >= 0.9)\n",
             scalars(ascii), ascii_s, ascii_floor, ascii_floor / ascii_s);
  return 0;
}
