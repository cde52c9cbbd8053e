// A window with its one webview on GTK: built from a WindowConfig, operated from any thread (each
// operation runs on the main thread), reporting close requests, moves and focus to the app.
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/log.h"
#include "shell/bridge.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/gtk/pointer_holds.h"

namespace velloquent::shell::gtk {

namespace {

Outcome closed_error(const std::string& label) { return std::unexpected(fmt::format("window {} is closed", label)); }

int points(double v) { return static_cast<int>(std::lround(v)); }

// How long a window waiting for its page to load stays hidden at most.
constexpr guint kShowDeadlineMs = 1000;

// WebKitGTK built for GTK 3 gives each webview an internal text view of its own (it translates key
// bindings into editing commands) and parents it to the webview, but when the webview is disposed it
// drops only its own reference: the parent's stays, so the text view, with its buffer, layout and
// styles, outlived every webview, a new one with each take's overlay. Taken out of the webview before
// the webview goes, it is freed with it. Only for a webview that is about to be destroyed: its key
// events have nothing to go through afterwards.
void release_internal_text_views(WebKitWebView* webview) {
  std::vector<GtkWidget*> internal;
  gtk_container_forall(
      GTK_CONTAINER(webview),
      [](GtkWidget* child, gpointer out) {
        if (GTK_IS_TEXT_VIEW(child)) static_cast<std::vector<GtkWidget*>*>(out)->push_back(child);
      },
      &internal);
  for (GtkWidget* child : internal) gtk_container_remove(GTK_CONTAINER(webview), child);
}

}  // namespace

template <class F>
auto GtkWindowHandle::on_main(F&& fn) {
  return run_on_main(app_, std::forward<F>(fn));
}

GtkWindowHandle::GtkWindowHandle(GtkAppImpl& app, const WindowConfig& config)
    : app_(app), label_(config.label), config_(config) {}

GtkWindowHandle::~GtkWindowHandle() {
  cancel_pending_show();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (webview_) {
      g_signal_handlers_disconnect_by_data(webview_, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(webview_), this);
      release_internal_text_views(webview_);
    }
    gtk_widget_destroy(window_);
  }
}

Outcome GtkWindowHandle::create(WebKitWebContext* context, bool skip_taskbar, WebKitWebView* related) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, config_.title.c_str());
  gtk_window_set_default_size(w, points(config_.width), points(config_.height));
  gtk_window_set_resizable(w, config_.resizable);
  gtk_window_set_decorated(w, config_.decorations);
  gtk_window_set_keep_above(w, config_.always_on_top);
  gtk_window_set_focus_on_map(w, config_.focus);
  // A window that does not take focus when shown does not take it on a click either: dragging the
  // overlay must leave the keyboard with the application the text goes to.
  gtk_window_set_accept_focus(w, config_.focus);
  gtk_window_set_skip_taskbar_hint(w, skip_taskbar);
  if (config_.min_width || config_.min_height) {
    GdkGeometry hints{};
    hints.min_width = points(config_.min_width.value_or(0));
    hints.min_height = points(config_.min_height.value_or(0));
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config_.position) {
    gtk_window_move(w, points(config_.position->x), points(config_.position->y));
  } else {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The message handler exists only in the bridge's own world, whose script runs in the top frame
  // alone: a subframe (of any origin) cannot post a call.
  const std::string world(kBridgeWorld);
  WebKitUserScript* forwarder = webkit_user_script_new_for_world(
      std::string(bridge_world_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, forwarder);
  webkit_user_script_unref(forwarder);
  g_signal_connect(content, "script-message-received::velloquent", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "velloquent", world.c_str());

  // All our pages are of one origin and trusted alike: a window opened while another exists (the
  // overlay of each take) joins that window's web process instead of starting one of its own.
  auto* webview = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content,
                             "is-controlled-by-automation", app_.automation() ? TRUE : FALSE, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                             "is-controlled-by-automation", app_.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(content);  // the webview holds it
  if (!webview) {
    gtk_widget_destroy(window);
    return std::unexpected(std::string("failed to create the webview"));
  }
  if (config_.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview, &clear);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

  // A fixed container lets a caller place the webview; by default it fills the window.
  fixed_ = gtk_overlay_new();
  if (!config_.resizable) {
    // A window that cannot be resized takes its content's size rather than the default size: the
    // webview asks for exactly the configured size.
    gtk_widget_set_size_request(GTK_WIDGET(webview), points(config_.width), points(config_.height));
  }
  gtk_container_add(GTK_CONTAINER(fixed_), GTK_WIDGET(webview));
  gtk_container_add(GTK_CONTAINER(window), fixed_);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(webview, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = window;
  webview_ = webview;
  gtk_widget_show_all(fixed_);
  webkit_web_view_load_uri(webview, app_url(config_.url).c_str());
  if (config_.visible && !related) {
    gtk_widget_show(window);
  } else {
    gtk_widget_realize(window);
    // The webview's first draw blocks this thread (up to half a second) until its web process
    // sends the page's first paint, and the page cannot paint before our scheme handler, on this
    // very thread, has answered its document and stylesheet. A window joining a running process
    // could be drawn before those answers and stall for the whole wait: it is shown when its page
    // has loaded instead, or after kShowDeadlineMs should the load hang.
    if (config_.visible) {
      show_pending_ = true;
      show_deadline_ = g_timeout_add(kShowDeadlineMs, on_show_deadline, this);
    }
  }
  return {};
}

void GtkWindowHandle::show_when_loaded() {
  if (!show_pending_) return;
  cancel_pending_show();
  if (window_) gtk_widget_show(window_);
}

void GtkWindowHandle::cancel_pending_show() {
  show_pending_ = false;
  if (show_deadline_) g_source_remove(show_deadline_);
  show_deadline_ = 0;
}

gboolean GtkWindowHandle::on_show_deadline(gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  h->show_deadline_ = 0;
  h->show_when_loaded();
  return G_SOURCE_REMOVE;
}

void GtkWindowHandle::on_realize(GtkWidget* widget, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return;
  int functions = GDK_FUNC_ALL;
  // GDK_FUNC_ALL with other bits means "all but these".
  if (!h->config_.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (!h->config_.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (!h->config_.resizable) functions |= GDK_FUNC_RESIZE;
  if (functions != GDK_FUNC_ALL) gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
}

gboolean GtkWindowHandle::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  h->app_.window_event(*h, event);
  return event.close_prevented ? TRUE : FALSE;
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  h->cancel_pending_show();
  // The window's own handlers run before its children are destroyed.
  if (h->webview_) release_internal_text_views(h->webview_);
  h->window_ = nullptr;
  h->webview_ = nullptr;
  h->fixed_ = nullptr;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  h->app_.window_event(*h, event);
  // The last owner may be the registry: forget it last.
  h->app_.forget_window(h->label_);
}

gboolean GtkWindowHandle::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  int x = 0;
  int y = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_root_origin(gdk, &x, &y);
  const double scale = gtk_widget_get_scale_factor(widget);
  const Position pos{x * scale, y * scale};
  if (pos.x != h->last_position_.x || pos.y != h->last_position_.y) {
    h->last_position_ = pos;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = pos;
    h->app_.window_event(*h, event);
    // The page stores a place only where the user put the window, so it learns whether the pointer
    // carried it here.
    const auto held = moved_by_pointer(widget);
    const std::string field = held ? fmt::format(",\"pointerHeld\":{}", *held) : "";
    h->deliver_event({.event = std::string(kWindowMovedEvent),
                      .payload = fmt::format("{{\"x\":{},\"y\":{}{}}}", pos.x, pos.y, field)});
  }
  return FALSE;
}

gboolean GtkWindowHandle::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  h->app_.window_event(*h, event);
  return FALSE;
}

gboolean GtkWindowHandle::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Blurred;
  h->app_.window_event(*h, event);
  return FALSE;
}

void GtkWindowHandle::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  if (!h->webview_) return;
  const gchar* uri = webkit_web_view_get_uri(h->webview_);
  if (!uri || !is_app_origin(uri)) {
    base::logger(base::kTargetLib)->warn("Command call refused from a page outside the app: {}", uri ? uri : "");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  auto call = decode_bridge_call(text ? text : "");
  g_free(text);
  if (!call) {
    base::logger(base::kTargetLib)->warn("Bridge message refused: {}", call.error());
    return;
  }
  const std::uint64_t id = call->id;
  const std::string document = call->document;
  const std::string command = call->cmd;
  App& app = h->app_;
  const std::string label = h->label_;
  handle_bridge_call(app, label, std::move(*call), [&app, label, id, document, command](CommandResult reply) {
    ReplyValue settled = reply_value(reply);
    BridgeDelivery delivery{
        .command = command, .document = document, .id = id, .ok = settled.ok, .payload = std::move(settled.json)};
    app.post_to_main([&app, label, delivery = std::move(delivery)] {
      if (auto w = std::dynamic_pointer_cast<GtkWindowHandle>(app.get_window(label))) w->deliver(delivery);
    });
  });
}

gboolean GtkWindowHandle::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(target)) {
    return FALSE;  // our own pages stay in the webview
  }
  // Another origin never loads here, in the top frame or in a subframe. Only what the user asked
  // for by a click (a link, or a new window opened from a click) goes to the system browser; a
  // script's or a subframe's own navigation is dropped.
  webkit_policy_decision_ignore(decision);
  const bool by_user = webkit_navigation_action_is_user_gesture(action) &&
                       (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
  if (!by_user) {
    if (!target.empty() && target != "about:blank") {
      base::logger(base::kTargetLib)->info("Navigation to {} refused: not started by the user", target);
    }
    return TRUE;
  }
  if (!target.empty() && target != "about:blank") {
    if (auto opened = h->app_.opener().open_url(target); !opened) {
      base::logger(base::kTargetLib)->warn("Could not open {} in the system browser: {}", target, opened.error());
    }
  }
  return TRUE;
}

void GtkWindowHandle::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
  auto* h = static_cast<GtkWindowHandle*>(self);
  if (load_event == WEBKIT_LOAD_STARTED) {
    h->document_ready_ = false;
  } else if (load_event == WEBKIT_LOAD_COMMITTED) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::PageLoaded;
    h->app_.window_event(*h, event);
  } else if (load_event == WEBKIT_LOAD_FINISHED) {
    h->document_ready_ = true;
    h->show_when_loaded();
    auto held = std::move(h->held_events_);
    h->held_events_.clear();
    for (const auto& event : held) h->deliver(event);
  }
}

void GtkWindowHandle::deliver_event(BridgeDelivery event) {
  if (document_ready_) {
    deliver(event);
    return;
  }
  // Until the document has loaded, events wait for it (the oldest go first when too many wait).
  held_events_.push_back(std::move(event));
  if (held_events_.size() > kMaxHeldEvents) held_events_.pop_front();
}

void GtkWindowHandle::deliver(const BridgeDelivery& call) {
  if (!webview_) return;
  const PageFunctionCall function = page_function_call(call);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  for (const PageArgument& arg : function.arguments) {
    const std::string name(arg.name);
    if (const auto* text = std::get_if<std::string_view>(&arg.value)) {
      g_variant_dict_insert_value(&args, name.c_str(),
                                  g_variant_new_take_string(g_strndup(text->data(), text->size())));
    } else {
      g_variant_dict_insert_value(&args, name.c_str(), g_variant_new_double(std::get<double>(arg.value)));
    }
  }
  // Held here too: WebKit reads the arguments without taking the floating reference.
  GVariant* values = g_variant_ref_sink(g_variant_dict_end(&args));
  const std::string body(function.body);
  // The callback may run after this window, or its webview, has gone: it holds only the delivery's
  // name (and GIO holds the webview for it).
  webkit_web_view_call_async_javascript_function(webview_, body.c_str(), static_cast<gssize>(body.size()), values,
                                                 nullptr, nullptr, nullptr, on_delivered,
                                                 new std::string(delivery_name(call)));
  g_variant_unref(values);
}

void GtkWindowHandle::on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::string> name(static_cast<std::string*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string failure;
  if (error) {
    // WebKit's own account: the page or its web process is gone, or the call was refused. The body
    // catches every exception, so no message of the page's script (which could quote the payload)
    // comes here.
    failure = error->message;
    g_error_free(error);
  } else if (value) {
    gchar* answer = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    if (!answer || kDelivered != answer) failure = answer ? answer : "the page answered nothing";
    g_free(answer);
  }
  if (value) g_object_unref(value);
  if (!failure.empty()) base::logger(base::kTargetLib)->warn("Page delivery failed ({}): {}", *name, failure);
}

Outcome GtkWindowHandle::show() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    cancel_pending_show();
    gtk_widget_show(window_);
    return {};
  });
}

Outcome GtkWindowHandle::hide() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    cancel_pending_show();
    gtk_widget_hide(window_);
    return {};
  });
}

Outcome GtkWindowHandle::set_focus() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    // The timestamp of the current X time lets the window manager accept the activation.
    GdkWindow* gdk = gtk_widget_get_window(window_);
    const guint32 stamp = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(window_), stamp);
    if (webview_) gtk_widget_grab_focus(GTK_WIDGET(webview_));
    return {};
  });
}

Outcome GtkWindowHandle::unminimize() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Outcome GtkWindowHandle::close() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    gtk_widget_destroy(window_);
    return {};
  });
}

Outcome GtkWindowHandle::set_always_on_top(bool on_top) {
  return on_main([this, on_top]() -> Outcome {
    if (!window_) return closed_error(label_);
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return {};
  });
}

std::expected<bool, std::string> GtkWindowHandle::is_visible() {
  return on_main([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(closed_error(label_).error());
    return show_pending_ || gtk_widget_get_visible(window_) != FALSE;
  });
}

std::expected<Position, std::string> GtkWindowHandle::outer_position() {
  return on_main([this]() -> std::expected<Position, std::string> {
    if (!window_) return std::unexpected(closed_error(label_).error());
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return std::unexpected(std::string("window is not realized"));
    int x = 0;
    int y = 0;
    gdk_window_get_root_origin(gdk, &x, &y);
    const double scale = gtk_widget_get_scale_factor(window_);
    return Position{x * scale, y * scale};
  });
}

std::expected<double, std::string> GtkWindowHandle::scale_factor() {
  return on_main([this]() -> std::expected<double, std::string> {
    if (!window_) return std::unexpected(closed_error(label_).error());
    return static_cast<double>(gtk_widget_get_scale_factor(window_));
  });
}

Outcome GtkWindowHandle::set_webview_bounds(Position position, double width, double height) {
  return on_main([=, this]() -> Outcome {
    if (!webview_) return closed_error(label_);
    GtkWidget* view = GTK_WIDGET(webview_);
    gtk_widget_set_halign(view, GTK_ALIGN_START);
    gtk_widget_set_valign(view, GTK_ALIGN_START);
    gtk_widget_set_margin_start(view, points(position.x));
    gtk_widget_set_margin_top(view, points(position.y));
    gtk_widget_set_size_request(view, points(width), points(height));
    return {};
  });
}

Outcome GtkWindowHandle::start_dragging() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer device"));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Outcome GtkWindowHandle::apply_collection_behavior() {
  return on_main([this]() -> Outcome {
    if (!window_) return closed_error(label_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_stick(w);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    return {};
  });
}

}  // namespace velloquent::shell::gtk
