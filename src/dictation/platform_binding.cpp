/*
 * Builds the Services bundle from the app handle, the platform bundle, the clipboard, global
 * shortcuts, the opener and the managed audio host. Every operation captures the app by reference,
 * so the app must outlive the bundle. Window operations look their window up by label on each call
 * and answer an error text when it is gone. Screen queries and the paste target are sent to the
 * main thread through run_on_main, while the other operations run on the calling thread. The
 * session and history operations are added by bind_session_and_history before the bundle is
 * returned.
 */
#include "dictation/platform_binding.h"

#include <cstdlib>

#include "audio/cues.h"
#include "base/log.h"
#include "dictation/session_binding.h"
#include "dictation/take_start.h"
#include "hotkey/hotkey.h"
#include "paste/enigo_state.h"
#include "paste/paste.h"
#include "platform/audio_device.h"
#include "settings/settings.h"

namespace velloquent::dictation {
namespace {

// The shared error for a label with no window; window_visible builds the same text itself because
// its result type differs.
Outcome no_window() { return std::unexpected(std::string("window not found")); }

// Looks the window up anew on every call and runs f only when it is found, passing f's Outcome
// through unchanged.
template <class F>
Outcome with_window(shell::App& app, std::string_view label, F&& f) {
  auto window = app.get_window(label);
  return window ? f(*window) : no_window();
}

// Only the label, address, size and position come from the request. Every other property is fixed
// here: no title, no frame or shadow, transparent, not resizable, minimizable or maximizable,
// always on top, and not taking focus. The window is visible at once and accepts the first mouse
// click.
shell::WindowConfig overlay_config(const OverlayRequest& request) {
  shell::WindowConfig c;
  c.label = request.label;
  c.url = request.url;
  c.title = "";
  c.width = request.width;
  c.height = request.height;
  c.position = shell::Position{request.x, request.y};
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = true;
  c.always_on_top = true;
  c.focus = false;
  c.accept_first_mouse = true;
  c.visible = true;
  return c;
}

// May be null when no audio host is managed; each cue below then does nothing and returns at once.
std::shared_ptr<platform::AudioHost> audio_host(shell::App& app) { return app.state().get<platform::AudioHost>(); }

}  // namespace

std::shared_ptr<Services> make_services(shell::App& app) {
  auto s = std::make_shared<Services>();
  s->window_exists = [&app](std::string_view label) { return app.get_window(label) != nullptr; };
  s->window_visible = [&app](std::string_view label) -> std::expected<bool, std::string> {
    auto window = app.get_window(label);
    if (!window) return std::unexpected(std::string("window not found"));
    return window->is_visible();
  };
  s->show_window = [&app](std::string_view label) { return with_window(app, label, [](auto& w) { return w.show(); }); };
  s->hide_window = [&app](std::string_view label) { return with_window(app, label, [](auto& w) { return w.hide(); }); };
  s->close_window = [&app](std::string_view label) {
    return with_window(app, label, [](auto& w) { return w.close(); });
  };
  s->set_always_on_top = [&app](std::string_view label, bool on_top) {
    return with_window(app, label, [on_top](auto& w) { return w.set_always_on_top(on_top); });
  };
  // The built window itself is dropped; callers reach it later by its label, and only the error
  // text is kept.
  s->build_overlay = [&app](const OverlayRequest& request) -> Outcome {
    auto built = app.build_window(overlay_config(request));
    if (!built) return std::unexpected(built.error());
    return {};
  };
  // The result is discarded because the service returns nothing, so a missing window is silently
  // ignored.
  s->apply_collection_behavior = [&app](std::string_view label) {
    (void)with_window(app, label, [](auto& w) { return w.apply_collection_behavior(); });
  };

  // These three call the workspace directly, without run_on_main, so the caller must already be on
  // the main thread, as the Services contract requires.
  s->frontmost_pid = [&app]() { return paste::platform_of(app).workspace->frontmost_application_pid(); };
  s->activate_app = [&app](std::int32_t pid) { return paste::platform_of(app).workspace->activate_application(pid); };
  s->activate_window = [&app](std::uint64_t window) {
    return paste::platform_of(app).workspace->activate_window(window);
  };
  // All screen queries happen in one main-thread call, so the pointer, frames and monitor come
  // from the same moment.
  s->screens = [&app] {
    return shell::run_on_main(app, [&app] {
      auto& screens = *paste::platform_of(app).screens;
      ScreenInfo info;
      if (auto mouse = screens.mouse_location()) info.mouse = std::pair{mouse->x, mouse->y};
      for (const auto& f : screens.screen_frames()) info.frames.push_back(Rect{f.x, f.y, f.width, f.height});
      if (auto monitor = screens.main_display_monitor()) {
        info.main_monitor_pixels =
            Rect{monitor->pixels.x, monitor->pixels.y, monitor->pixels.width, monitor->pixels.height};
        // A scale of zero or less is replaced by 1.0, so screen_bounds_from never divides by it.
        // For example, a reported scale of 0 leaves the pixel rectangle unscaled.
        info.main_monitor_scale = monitor->scale > 0 ? monitor->scale : 1.0;
      }
      const auto origin = screens.primary_origin();
      info.primary_origin = {origin.x, origin.y};
      return info;
    });
  };

  // Starts the read at once and returns a closure holding its own copy of read. Each call of that
  // closure waits on the same read up to its own deadline.
  s->read_clipboard = [&app]() -> ClipboardWait {
    auto read = paste::read_clipboard(app);
    return [&app, read](std::chrono::steady_clock::time_point until) {
      auto snapshot = read->wait_until(until);
      ClipboardFound found{snapshot.owned, snapshot.paste_text, snapshot.complete, std::nullopt};
      if (snapshot.entries) {
        // The entry count is taken before the entries are moved into the restore closure, which
        // would otherwise leave nothing to count.
        const auto formats = snapshot.entries->size();
        found.saved = SavedClipboard{
            formats, [&app, entries = std::move(*snapshot.entries)] { paste::restore_clipboard(app, entries); }};
      }
      return found;
    };
  };
  s->paste_target = [&app]() -> std::optional<TargetWindow> {
    return shell::run_on_main(app, [&app]() -> std::optional<TargetWindow> {
      auto window = paste::platform_of(app).workspace->frontmost_window();
      if (!window) return std::nullopt;
      // Copies the ids and class names out on the main thread, so nothing of the platform's window
      // object leaves it.
      return TargetWindow{window->id, window->instance, window->wm_class, window->focus_instance, window->focus_class};
    });
  };
  s->write_clipboard_text = [&app](const std::string& text, std::uint64_t target, bool primary_too) {
    return app.clipboard().write_text_for_paste(text, shell::PasteTarget{target, primary_too});
  };
  s->wait_paste_reads = [&app](std::chrono::steady_clock::time_point sent, std::chrono::milliseconds quiet,
                               std::chrono::milliseconds deadline) {
    return app.clipboard().wait_for_paste_reads(sent, quiet, deadline);
  };
  s->end_paste = [&app] { app.clipboard().end_paste(); };
  s->clipboard_change_count = [&app] { return app.clipboard().change_count(); };
  s->clipboard_taken_from_paste = [&app] { return app.clipboard().taken_from_paste(); };
  s->simulate_paste = [&app](paste::PasteChord chord) -> Outcome { return paste::simulate_paste(app, chord); };
  s->type_text = [&app](const std::string& text) -> Outcome { return paste::type_text_directly(app, text); };
  // With no input-method frameworks the probe answers a default-constructed result. Holding,
  // below, answers an error instead.
  s->probe_input_methods = [&app]() -> platform::InputMethodProbe {
    auto& methods = paste::platform_of(app).input_methods;
    return methods ? methods->probe() : platform::InputMethodProbe{};
  };
  s->hold_input_method = [&app](const platform::FrameworkState& state) -> Outcome {
    auto& methods = paste::platform_of(app).input_methods;
    if (!methods) return std::unexpected(std::string("no input-method frameworks"));
    return methods->hold_off(state);
  };
  // Giving back goes through the paste module even when no frameworks exist.
  s->give_back_input_method = [&app]() -> Outcome { return paste::give_back_input_method(app); };

  // Parses only to validate the text; the parsed shortcut is thrown away.
  s->parse_shortcut = [&app](std::string_view text) -> Outcome {
    auto parsed = app.global_shortcuts().parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return {};
  };
  // Parses again, so that registration and unregistration of the same settings text reach the same
  // shortcut. The handler gets true on a press and false on any other state.
  s->register_shortcut = [&app](std::string_view text, std::function<void(bool)> handler) -> Outcome {
    auto parsed = app.global_shortcuts().parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return app.global_shortcuts().register_shortcut(
        *parsed, [handler = std::move(handler)](const shell::Shortcut&, shell::ShortcutState state) {
          handler(state == shell::ShortcutState::Pressed);
        });
  };
  s->unregister_shortcut = [&app](std::string_view text) -> Outcome {
    auto parsed = app.global_shortcuts().parse(text);
    if (!parsed) return std::unexpected(parsed.error());
    return app.global_shortcuts().unregister(*parsed);
  };
  // Writes the global flag atomically and discards its previous value.
  s->set_native_hotkey_paused = [](bool paused) { hotkey::NATIVE_HOTKEY_PAUSED.exchange(paused); };
  // Until the web-address commands exist the shortcut opens the configured address in the browser.
  s->open_web_window = [&app] { (void)app.opener().open_url(settings::get_settings().web_url); };

  // Plays the two start frequencies on the managed host; without a host nothing plays.
  s->play_start_cue = [&app] {
    if (auto host = audio_host(app)) audio::do_play_tones(host, START_CUE_FIRST_HZ, START_CUE_SECOND_HZ);
  };
  s->play_stop_cue = [&app] {
    if (auto host = audio_host(app)) audio::play_stop_sound(host);
  };

  // start_session, access_token and add_history_entry are not set above. unbound_services reports
  // any that stay unbound after this call.
  bind_session_and_history(app, *s);
  return s;
}

}  // namespace velloquent::dictation
