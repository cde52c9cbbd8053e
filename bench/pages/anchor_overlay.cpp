// The anchor of the overlay benchmark: a GTK program that, for each press of its key (F9, grabbed on
// the root window), opens a bare WebKitGTK window loading a one-line page and prints when that page
// drew its first frame ("FRAME <navigation start> <first frame>", ms since the Unix epoch); the
// release closes the window again.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 48;
// The page reports its navigation start and first animation frame through its title (epoch ms).
constexpr const char* kPage =
    "<!doctype html><html><body><p>one line</p><script>requestAnimationFrame(() => {"
    "document.title = performance.timeOrigin + ' ' + (performance.timeOrigin + performance.now()); });"
    "</script></body></html>";

struct Anchor {
  KeyCode key = 0;
  GtkWidget* window = nullptr;
};

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const gchar* title = webkit_web_view_get_title(view);
  if (title && *title) {
    std::printf("FRAME %s\n", title);
    std::fflush(stdout);
  }
}

void open_window(Anchor& a) {
  if (a.window) return;
  a.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(a.window), kWidth, kHeight);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  gtk_container_add(GTK_CONTAINER(a.window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(a.window);
}

void close_window(Anchor& a) {
  if (!a.window) return;
  gtk_widget_destroy(a.window);
  a.window = nullptr;
}

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& a = *static_cast<Anchor*>(data);
  const auto* e = static_cast<XEvent*>(xevent);
  if ((e->type == KeyPress || e->type == KeyRelease) && e->xkey.keycode == a.key) {
    if (e->type == KeyPress) {
      open_window(a);
    } else {
      close_window(a);
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Anchor anchor;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  anchor.key = XKeysymToKeycode(display, XK_F9);
  GdkWindow* root = gdk_get_default_root_window();
  XGrabKey(display, anchor.key, AnyModifier, GDK_WINDOW_XID(root), False, GrabModeAsync, GrabModeAsync);
  gdk_window_add_filter(root, on_root_event, &anchor);
  XSync(display, False);
  std::printf("READY\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
