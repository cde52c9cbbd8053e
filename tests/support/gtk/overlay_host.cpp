#include "support/gtk/overlay_host.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "base/data_dir.h"
#include "base/log.h"
#include "commands/dispatcher.h"
#include "dictation/context.h"
#include "dictation/platform_binding.h"
#include "dictation/screen_bounds.h"
#include "history/history.h"
#include "shell/gtk/gtk_app.h"
#include "shell/pages/embedded_pages.h"
#include "support/process.h"

namespace velloquent::testing {

namespace {

constexpr std::string_view kOverlayPath = "/src/overlay/index.html";
// A page of ours loads in well under a second on an idle machine.
constexpr auto kLoadDeadline = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);
// What a take sends its overlay while the key is held and after the release.
constexpr int kLevelEvents = 30;
// What a delivered take stores.
constexpr std::string_view kTakeText = "A few words.";
constexpr std::string_view kTakeModel = "official-asr";
constexpr std::int64_t kTakeDurationMs = 1000;

// The native pieces of one built window, on the main thread.
struct Native {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The toplevel whose webview shows a page whose address holds path (the overlay's), or whose address
// does not hold it (the main window's).
Native find_window(std::string_view path, bool holding) {
  Native found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* t = toplevels; t && !found.window; t = t->next) {
    WebKitWebView* view = find_view(GTK_WIDGET(t->data));
    const gchar* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) continue;
    if ((std::string_view(uri).find(path) != std::string_view::npos) == holding) {
      found = {GTK_WIDGET(t->data), view};
    }
  }
  g_list_free(toplevels);
  return found;
}

bool loaded(const Native& n) {
  return n.view && !webkit_web_view_is_loading(n.view) && webkit_web_view_get_estimated_load_progress(n.view) >= 1.0;
}

std::expected<Native, std::string> wait_loaded(shell::App& app, std::string_view path, bool holding) {
  Native native;
  const bool ok = wait_until(
      [&] {
        return shell::run_on_main(app, [&] {
          native = find_window(path, holding);
          return loaded(native) && gtk_widget_get_visible(native.window) == (holding ? TRUE : FALSE);
        });
      },
      kLoadDeadline, kPoll);
  if (!ok) return std::unexpected(std::string("the page did not load: ") + std::string(path));
  return native;
}

// Every widget of a window, the window first and the internal children of each widget included,
// each with the flag set once it is finalized (read from any thread).
struct Watched {
  std::vector<GtkWidget*> widgets;
  std::vector<std::string> types;
  std::vector<std::unique_ptr<std::atomic<bool>>> finalized;

  bool all_finalized() const {
    for (const auto& f : finalized) {
      if (!f->load()) return false;
    }
    return true;
  }
};

void collect(GtkWidget* widget, Watched& w) {
  w.widgets.push_back(widget);
  w.types.emplace_back(G_OBJECT_TYPE_NAME(widget));
  w.finalized.push_back(std::make_unique<std::atomic<bool>>(false));
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), [](GtkWidget* child, gpointer data) { collect(child, *static_cast<Watched*>(data)); },
        &w);
  }
}

}  // namespace

// A weak reference would not do: gtk_widget_destroy runs the widget's dispose and notifies its weak
// references then, whether or not something still holds the widget. Object data is released only when
// the object is finalized.
constexpr const char* kFinalizedKey = "velloquent-test-finalized";

void watch_finalize(void* object, std::atomic<bool>& flag) {
  g_object_set_data_full(G_OBJECT(object), kFinalizedKey, &flag,
                         [](gpointer f) { static_cast<std::atomic<bool>*>(f)->store(true); });
}

void unwatch_finalize(void* object) { g_object_steal_data(G_OBJECT(object), kFinalizedKey); }

std::expected<OverlayTakeOutcome, std::string> OverlayHost::run_take(std::chrono::milliseconds finalize_wait,
                                                                     const std::function<void()>& while_open) {
  auto services = dictation::make_services(app_);
  const dictation::OverlayRequest request{std::string(dictation::kOverlayLabel),
                                          std::string(kOverlayPath),
                                          dictation::OVERLAY_WIDTH,
                                          dictation::OVERLAY_HEIGHT,
                                          100,
                                          100};
  if (auto built = services->build_overlay(request); !built) return std::unexpected(built.error());
  app_.post_to_main([services] { services->apply_collection_behavior(dictation::kOverlayLabel); });
  auto native = wait_loaded(app_, kOverlayPath, true);
  if (!native) return std::unexpected(native.error());

  Watched watched;
  shell::run_on_main(app_, [&] {
    collect(native->window, watched);
    for (std::size_t i = 0; i < watched.widgets.size(); ++i) watch_finalize(watched.widgets[i], *watched.finalized[i]);
  });
  for (int i = 0; i < kLevelEvents; ++i) app_.emit("audio-level", "0.25");
  app_.emit("asr-interim", "\"a few words\"");
  app_.emit("asr-final", "\"A few words.\"");
  app_.emit("transcribing", "null");
  // Events go out in the order they were queued: once this has run, the page has been sent them.
  shell::run_on_main(app_, [] {});
  if (while_open) while_open();

  if (auto closed = services->close_window(dictation::kOverlayLabel); !closed) return std::unexpected(closed.error());
  OverlayTakeOutcome outcome;
  wait_until([&] { return watched.all_finalized(); }, finalize_wait, kPoll);
  // What is still alive keeps no reference to the flags once this returns. The pointers are compared
  // as addresses only: a checked cast would read objects already freed.
  shell::run_on_main(app_, [&] {
    for (std::size_t i = 0; i < watched.widgets.size(); ++i) {
      const bool done = watched.finalized[i]->load();
      if (!done) unwatch_finalize(watched.widgets[i]);
      if (watched.widgets[i] == native->window) {
        outcome.window_finalized = done;
      } else if (static_cast<void*>(watched.widgets[i]) == static_cast<void*>(native->view)) {
        outcome.webview_finalized = done;
      } else if (!done) {
        outcome.widgets_alive.push_back(watched.types[i]);
      }
    }
  });
  if (app_.get_window(dictation::kOverlayLabel)) return std::unexpected(std::string("the overlay is still registered"));
  if (delivered_takes_) {
    if (auto added = add_history(1); !added) return std::unexpected(added.error());
  }
  return outcome;
}

std::expected<void, std::string> OverlayHost::add_history(std::size_t count) {
  auto history = app_.state().get<history::HistoryManager>();
  if (!history) return std::unexpected(std::string("no history store"));
  for (std::size_t i = 0; i < count; ++i) {
    if (auto added = history->add_entry(kTakeText, kTakeModel, kTakeDurationMs, std::nullopt); !added) {
      return std::unexpected(added.error());
    }
  }
  app_.emit("history-updated", "null");
  return {};
}

std::expected<void, std::string> OverlayHost::wait_history_shown() {
  static constexpr const char* kCount = "document.querySelectorAll('[data-testid=\"history-entry\"]').length";
  struct Answer {
    std::atomic<bool> done{false};
    std::atomic<double> count{0};
  };
  const bool shown = wait_until(
      [&] {
        // Shared with the callback, which may run after this poll has given up on it.
        auto answer = std::make_shared<Answer>();
        shell::run_on_main(app_, [&] {
          const Native main = find_window(kOverlayPath, false);
          if (!main.view) return;
          webkit_web_view_evaluate_javascript(
              main.view, kCount, -1, nullptr, nullptr, nullptr,
              [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value) {
                  if (jsc_value_is_number(value)) (*held)->count = jsc_value_to_double(value);
                  g_object_unref(value);
                }
                (*held)->done = true;
              },
              new std::shared_ptr<Answer>(answer));
        });
        wait_until([&] { return answer->done.load(); }, kLoadDeadline, kPoll);
        return answer->count.load() > 0;
      },
      kLoadDeadline, kPoll);
  if (!shown) return std::unexpected(std::string("the main page shows no history entry"));
  return {};
}

std::size_t OverlayHost::heap_in_use() {
  return shell::run_on_main(app_, [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return mallinfo2().uordblks;
  });
}

std::expected<void, std::string> run_overlay_host(
    const std::function<std::expected<void, std::string>(OverlayHost&)>& body, const OverlayHostOptions& host_options) {
  base::set_log_stdout(false);
  // The webview context keeps its data under the home folder: a scratch one, as the app's desktop has.
  const TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  std::expected<void, std::string> result = std::unexpected(std::string("the framework did not start"));
  std::thread driver;
  shell::gtk::GtkAppOptions options;
  // An id of its own, so that no other run takes this one for a second instance.
  options.application_id = "com.velloquent.test.overlay" + std::to_string(::getpid());
  options.pages = shell::embedded_pages();
  options.setup = [&](shell::App& app) -> std::expected<void, std::string> {
    if (host_options.delivered_takes) {
      commands::register_commands(app, {});
      auto history = history::HistoryManager::open(base::data_dir());
      if (!history) return std::unexpected(history.error());
      app.state().manage(*history);
    }
    if (auto main = app.build_window(app::main_window_config()); !main) return std::unexpected(main.error());
    driver = std::thread([&app, &result, &body, delivered = host_options.delivered_takes] {
      OverlayHost host(app, delivered);
      if (auto main = wait_loaded(app, kOverlayPath, false); !main) {
        result = std::unexpected(main.error());
      } else {
        result = body(host);
      }
      app.exit(0);
    });
    return {};
  };
  options.on_setup_error = [&](const std::string& message) {
    result = std::unexpected(message);
    g_application_quit(g_application_get_default());
  };
  char name[] = "overlay_host";
  char* argv[] = {name, nullptr};
  shell::gtk::run_gtk_app(std::move(options), 1, argv);
  if (driver.joinable()) driver.join();
  return result;
}

}  // namespace velloquent::testing
