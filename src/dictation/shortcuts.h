// The global shortcuts of the take and of the web address: the recording shortcut (press starts a
// take, release ends it, 500 ms debounce), the web-address shortcut (500 ms debounce) and Escape,
// registered only while a take records. Registrations live in the global-shortcut plug-in.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "shell/app.h"

namespace velloquent::dictation {

inline constexpr std::uint64_t SHORTCUT_DEBOUNCE_MS = 500;
inline constexpr const char* kEscapeShortcut = "Escape";

inline std::atomic<std::uint64_t> LAST_WEB_SHORTCUT_MS{0};

void register_shortcut(shell::App& app, const settings::AppSettings& settings);
void re_register_shortcut(shell::App& app, const std::string& previous, const settings::AppSettings& settings);
void register_web_window_shortcut(shell::App& app, const settings::AppSettings& settings);
void re_register_web_window_shortcut(shell::App& app, const std::string& previous,
                                     const settings::AppSettings& settings);
void register_escape(shell::App& app);
void unregister_escape(shell::App& app);

void on_record_shortcut(shell::App& app, bool pressed);
void on_web_window_shortcut(shell::App& app, bool pressed);
void on_escape_shortcut(shell::App& app, bool pressed);

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::uint64_t unix_millis_now();

}  // namespace velloquent::dictation
