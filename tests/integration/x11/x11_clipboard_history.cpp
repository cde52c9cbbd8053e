// A stand-in clipboard history tool: whenever CLIPBOARD changes owner it reads the clipboard's text,
// a while later (--delay=<ms>, 500 by default), as history tools and clipboard managers do.
//
// Lines on standard output:
//   READY <pid>     once it watches CLIPBOARD
//   HISTORY <hex>   the text it read after an owner change (empty when it got none)
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

guint g_delay_ms = 500;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const char* text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); c && *c; ++c) {
    out.push_back(digits[*c >> 4]);
    out.push_back(digits[*c & 15]);
  }
  return out;
}

gboolean read_clipboard(gpointer) {
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer) { say("HISTORY " + hex(text)); }, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--delay=", 0) == 0) g_delay_ms = static_cast<guint>(std::stoul(arg.substr(8)));
  }
  g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                   G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) { g_timeout_add(g_delay_ms, read_clipboard, nullptr); }),
                   nullptr);
  say("READY " + std::to_string(::getpid()));
  gtk_main();
  return 0;
}
