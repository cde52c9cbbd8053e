/*
 * Lists by name each operation of a Services bundle that holds no callable, in the order the
 * fields are declared in the header.
 */
#include "dictation/services.h"

namespace velloquent::dictation {

std::vector<std::string> unbound_services(const Services& s) {
  std::vector<std::string> missing;
  // Tests each std::function for emptiness through its bool conversion; the name is a literal
  // written by hand next to the field.
  const auto check = [&missing](const auto& operation, const char* name) {
    if (!operation) {
      missing.emplace_back(name);
    }
  };
  // One check per field, 34 in all. A field added to Services is never reported unless a line for
  // it is added here in its declaration position.
  check(s.window_exists, "window_exists");
  check(s.window_visible, "window_visible");
  check(s.show_window, "show_window");
  check(s.hide_window, "hide_window");
  check(s.close_window, "close_window");
  check(s.set_always_on_top, "set_always_on_top");
  check(s.build_overlay, "build_overlay");
  check(s.apply_collection_behavior, "apply_collection_behavior");
  check(s.frontmost_pid, "frontmost_pid");
  check(s.activate_app, "activate_app");
  check(s.activate_window, "activate_window");
  check(s.screens, "screens");
  check(s.read_clipboard, "read_clipboard");
  check(s.paste_target, "paste_target");
  check(s.write_clipboard_text, "write_clipboard_text");
  check(s.wait_paste_reads, "wait_paste_reads");
  check(s.end_paste, "end_paste");
  check(s.clipboard_change_count, "clipboard_change_count");
  check(s.clipboard_taken_from_paste, "clipboard_taken_from_paste");
  check(s.simulate_paste, "simulate_paste");
  check(s.type_text, "type_text");
  check(s.probe_input_methods, "probe_input_methods");
  check(s.hold_input_method, "hold_input_method");
  check(s.give_back_input_method, "give_back_input_method");
  check(s.parse_shortcut, "parse_shortcut");
  check(s.register_shortcut, "register_shortcut");
  check(s.unregister_shortcut, "unregister_shortcut");
  check(s.set_native_hotkey_paused, "set_native_hotkey_paused");
  check(s.open_web_window, "open_web_window");
  check(s.start_session, "start_session");
  check(s.access_token, "access_token");
  check(s.add_history_entry, "add_history_entry");
  check(s.play_start_cue, "play_start_cue");
  check(s.play_stop_cue, "play_stop_cue");
  // The result can be logged or asserted on before any take calls into the bundle.
  return missing;
}

}  // namespace velloquent::dictation
