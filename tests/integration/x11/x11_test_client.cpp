// A small GTK client for the X11 tests. It shows one focused text widget (an entry, or a text view
// that also takes tabs and line feeds) and reports on stdout:
//   READY <pid>          once its window has the focus
//   TEXT <hex>           the widget's whole text after every change
//   OFFERED              after OFFER put several targets on the clipboard
//   CLIPBOARD LOST       when another client took the clipboard over from that offer
//   DATA <target> <hex>  one line per target of DUMP, then DUMPED
//   PASTE LATE <ms>      after PASTE-LATE <ms>: Ctrl+V then fetches the clipboard only <ms> later
//   PASTE IGNORING       after PASTE-IGNORE: Ctrl+V then fetches nothing
//   PASTE ASKED          when a late paste fetches the clipboard
//   PASTE COPYING        after PASTE-COPY <hex>: Ctrl+V then asks for the clipboard's text and, right
//                        after the request, before the answer, takes the clipboard with <hex> (UTF-8)
//   COPIED               when such a paste has taken the clipboard (CLIPBOARD LOST once it is taken away)
//   PASTE IGNORED        when Ctrl+V came and was ignored
//   PASTE READS <ms>     after PASTE-READS <ms>: Ctrl+V then reads TARGETS, then
//                        text/plain;charset=utf-8 and, <ms> later, UTF8_STRING, as a browser does
//   READ <target> <hex>  one line per such read, with what it got (the first one is inserted)
//   PRIMARY OFFERED      after OFFER-PRIMARY put a selection of its own on PRIMARY
//   PRIMARY LOST         when another client took PRIMARY over from that offer
//   PRIMARY <hex>        after DUMP-PRIMARY: what PRIMARY holds as text (empty without an owner)
// Commands come one a line through the FIFO named by --commands=: OFFER, DUMP <target>..., CLEAR,
// PASTE-LATE <ms>, PASTE-IGNORE, PASTE-READS <ms>, PASTE-COPY <hex>, OFFER-PRIMARY, DUMP-PRIMARY.
// --class=<name> gives the window that WM_CLASS; --terminal=vte or --terminal=xterm makes its keys
// behave as that terminal's: Ctrl+V enters the byte 0x16, and Ctrl+Shift+V (vte) or Shift+Insert
// (xterm) pastes CLIPBOARD (vte) or PRIMARY (xterm).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/host_output.h"

namespace {

using velloquent::testing::hex;
using velloquent::testing::say;
using velloquent::testing::unhex;

GtkWidget* g_widget = nullptr;
bool g_textview = false;
bool g_ready = false;

struct Target {
  const char* name;
  std::string bytes;
};
const std::vector<Target>& offered() {
  static const std::vector<Target> t = {
      {"text/plain;charset=utf-8", "plain \xC3\xBC text"},
      {"UTF8_STRING", "plain \xC3\xBC text"},
      {"text/html", "<b>bold</b>"},
      {"application/x-velloquent-test", std::string("\x00\x01\x02\xFF binary", 11)},
  };
  return t;
}

std::string widget_text() {
  if (g_textview) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_widget));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out(text);
    g_free(text);
    return out;
  }
  return gtk_entry_get_text(GTK_ENTRY(g_widget));
}

void on_changed() { say("TEXT " + hex(widget_text())); }

void offer_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  const auto& t = offered()[info];
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(t.bytes.data()), static_cast<gint>(t.bytes.size()));
}

void offer_lost(GtkClipboard*, gpointer) { say("CLIPBOARD LOST"); }

// How Ctrl+V behaves: at once (the toolkit's own paste), late (a busy application) or not at all.
enum class PasteMode { Normal, Late, Ignore, Reads, Copy };
enum class Terminal { None, Vte, Xterm };
Terminal g_terminal = Terminal::None;
PasteMode g_paste_mode = PasteMode::Normal;
guint g_paste_delay_ms = 0;
std::string g_copy;  // what a PASTE-COPY paste copies

void insert_at_cursor(const char* text) {
  if (g_textview) {
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_widget)), text, -1);
  } else {
    gint position = gtk_editable_get_position(GTK_EDITABLE(g_widget));
    gtk_editable_insert_text(GTK_EDITABLE(g_widget), text, -1, &position);
    gtk_editable_set_position(GTK_EDITABLE(g_widget), position);
  }
}

gboolean fetch_late(gpointer) {
  say("PASTE ASKED");
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer) {
        if (text != nullptr) insert_at_cursor(text);
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

// One read of the clipboard for a target, reported; the first text read is inserted.
bool g_inserted = false;
void read_target(const char* target) {
  gtk_clipboard_request_contents(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), gdk_atom_intern(target, FALSE),
      [](GtkClipboard*, GtkSelectionData* data, gpointer name) {
        std::string bytes;
        if (data != nullptr && gtk_selection_data_get_length(data) > 0) {
          bytes.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                       static_cast<std::size_t>(gtk_selection_data_get_length(data)));
        }
        say(std::string("READ ") + static_cast<const char*>(name) + " " + hex(bytes));
        if (!g_inserted && !bytes.empty() && std::string(static_cast<const char*>(name)) != "TARGETS") {
          g_inserted = true;
          insert_at_cursor(bytes.c_str());
        }
      },
      const_cast<char*>(target));
}

void copy_get(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
  gtk_selection_data_set_text(selection, g_copy.c_str(), static_cast<gint>(g_copy.size()));
}

// The request for the text goes out first on this connection, the ownership change right after it:
// the server hands the owner the request before it tells it the clipboard is gone.
void paste_then_copy() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer) {
        if (text != nullptr) insert_at_cursor(text);
      },
      nullptr);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), copy_get, offer_lost, nullptr);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  say("COPIED");
}

gboolean read_second_target(gpointer) {
  read_target("UTF8_STRING");
  return G_SOURCE_REMOVE;
}

void on_paste_clipboard(GtkWidget* widget, gpointer) {
  if (g_paste_mode == PasteMode::Normal) return;
  g_signal_stop_emission_by_name(widget, "paste-clipboard");
  if (g_paste_mode == PasteMode::Ignore) {
    say("PASTE IGNORED");
    return;
  }
  if (g_paste_mode == PasteMode::Copy) {
    paste_then_copy();
    return;
  }
  if (g_paste_mode == PasteMode::Reads) {
    g_inserted = false;
    read_target("TARGETS");
    read_target("text/plain;charset=utf-8");
    g_timeout_add(g_paste_delay_ms, read_second_target, nullptr);
    return;
  }
  g_timeout_add(g_paste_delay_ms, fetch_late, nullptr);
}

// A terminal's own keys, ahead of the entry's bindings.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (g_terminal == Terminal::None) return FALSE;
  const guint mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const guint key = gdk_keyval_to_lower(event->keyval);
  const auto paste_from = [](GdkAtom selection) {
    gtk_clipboard_request_text(
        gtk_clipboard_get(selection),
        [](GtkClipboard*, const gchar* text, gpointer) {
          if (text != nullptr) insert_at_cursor(text);
        },
        nullptr);
  };
  if (key == GDK_KEY_v && mods == GDK_CONTROL_MASK) {
    insert_at_cursor("\x16");  // "literal next"
    return TRUE;
  }
  if (g_terminal == Terminal::Vte && key == GDK_KEY_v && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    paste_from(GDK_SELECTION_CLIPBOARD);
    return TRUE;
  }
  if (g_terminal == Terminal::Xterm && event->keyval == GDK_KEY_Insert && mods == GDK_SHIFT_MASK) {
    paste_from(GDK_SELECTION_PRIMARY);
    return TRUE;
  }
  // The entry's own Shift+Insert pastes CLIPBOARD: not a terminal's.
  return event->keyval == GDK_KEY_Insert;
}

void primary_get(GtkClipboard*, GtkSelectionData* selection, guint, gpointer) {
  gtk_selection_data_set_text(selection, "the user's selection", -1);
}

void command(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (word == "OFFER") {
    std::vector<GtkTargetEntry> targets;
    for (guint i = 0; i < offered().size(); ++i) {
      targets.push_back({const_cast<gchar*>(offered()[i].name), 0, i});
    }
    gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), offer_get,
                                offer_lost, nullptr);
    say("OFFERED");
  } else if (word == "DUMP") {
    std::string target;
    while (in >> target) {
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target.c_str(), FALSE));
      std::string bytes;
      if (data != nullptr && gtk_selection_data_get_length(data) > 0) {
        bytes.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                     static_cast<std::size_t>(gtk_selection_data_get_length(data)));
      }
      if (data != nullptr) {
        gtk_selection_data_free(data);
      }
      say("DATA " + target + " " + hex(bytes));
    }
    say("DUMPED");
  } else if (word == "PASTE-LATE") {
    in >> g_paste_delay_ms;
    g_paste_mode = PasteMode::Late;
    say("PASTE LATE " + std::to_string(g_paste_delay_ms));
  } else if (word == "PASTE-READS") {
    in >> g_paste_delay_ms;
    g_paste_mode = PasteMode::Reads;
    say("PASTE READS " + std::to_string(g_paste_delay_ms));
  } else if (word == "PASTE-COPY") {
    std::string copy;
    in >> copy;
    g_copy = unhex(copy);
    g_paste_mode = PasteMode::Copy;
    say("PASTE COPYING");
  } else if (word == "OFFER-PRIMARY") {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_PRIMARY), targets, static_cast<guint>(count),
                                primary_get, [](GtkClipboard*, gpointer) { say("PRIMARY LOST"); }, nullptr);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    say("PRIMARY OFFERED");
  } else if (word == "DUMP-PRIMARY") {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY));
    say("PRIMARY " + hex(text != nullptr ? text : ""));
    g_free(text);
  } else if (word == "PASTE-IGNORE") {
    g_paste_mode = PasteMode::Ignore;
    say("PASTE IGNORING");
  } else if (word == "CLEAR") {
    if (g_textview) {
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_widget)), "", 0);
    } else {
      gtk_entry_set_text(GTK_ENTRY(g_widget), "");
    }
    on_changed();
  }
}

gboolean on_command(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL || line == nullptr) {
    gtk_main_quit();
    return FALSE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  command(text);
  return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  if (!g_ready) {
    g_ready = true;
    say("READY " + std::to_string(::getpid()));
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string title = "velloquent-test-client";
  std::string commands;
  std::string wm_class;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--textview") {
      g_textview = true;
    } else if (arg.rfind("--commands=", 0) == 0) {
      commands = arg.substr(11);
    } else if (arg.rfind("--title=", 0) == 0) {
      title = arg.substr(8);
    } else if (arg.rfind("--class=", 0) == 0) {
      wm_class = arg.substr(8);
    } else if (arg == "--terminal=vte") {
      g_terminal = Terminal::Vte;
    } else if (arg == "--terminal=xterm") {
      g_terminal = Terminal::Xterm;
    }
  }
  if (!wm_class.empty()) {
    // Both names of WM_CLASS, as the toplevel is realized.
    g_set_prgname(wm_class.c_str());
    gdk_set_program_class(wm_class.c_str());
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (g_textview) {
    g_widget = gtk_text_view_new();
    g_signal_connect_swapped(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_widget)), "changed", G_CALLBACK(on_changed),
                             nullptr);
  } else {
    g_widget = gtk_entry_new();
    g_signal_connect_swapped(g_widget, "changed", G_CALLBACK(on_changed), nullptr);
  }
  g_signal_connect(g_widget, "paste-clipboard", G_CALLBACK(on_paste_clipboard), nullptr);
  gtk_container_add(GTK_CONTAINER(window), g_widget);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  if (!commands.empty()) {
    // Read and write, so that the FIFO never reports an end while the test has it closed.
    const int fd = ::open(commands.c_str(), O_RDWR);
    if (fd >= 0) {
      GIOChannel* in = g_io_channel_unix_new(fd);
      g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_command, nullptr);
    }
  }
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(g_widget);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
