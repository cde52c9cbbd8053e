// The log facility: one spdlog logger per target ("velloquent_lib::settings", ...), level info, every
// record to standard output and, once init_log_file has run, to the per-start file in the logs folder.
#pragma once

#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velloquent::base {

inline constexpr std::string_view kTargetLib = "velloquent_lib";
inline constexpr std::string_view kTargetCommands = "velloquent_lib::commands";
inline constexpr std::string_view kTargetSettings = "velloquent_lib::settings";
inline constexpr std::string_view kTargetRecorder = "velloquent_lib::recorder";
inline constexpr std::string_view kTargetSound = "velloquent_lib::sound";
inline constexpr std::string_view kTargetTranscribe = "velloquent_lib::transcribe";
inline constexpr std::string_view kTargetHotkey = "velloquent_lib::hotkey";
inline constexpr std::string_view kTargetHotkeyPlatform = "velloquent_lib::hotkey::platform";
inline constexpr std::string_view kTargetPaste = "velloquent_lib::paste";
inline constexpr std::string_view kTargetUpdater = "velloquent_lib::updater";

// Files pass to a rotated name before they would grow past this many bytes.
inline constexpr std::uintmax_t kLogMaxFileBytes = 20'000'000;

// The logger for a target, created on first use. Safe from any thread.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// "velloquent-YYYY-MM-DD" for the local date now (the facility adds ".log").
std::string log_file_stem_for_today();

// Starts writing records to <dir>/<stem>.log as well. A file that already holds max_bytes or more is
// moved aside at once. Returns false (and logs to stdout only) when the file cannot be opened.
bool init_log_file(const std::filesystem::path& dir, const std::string& stem,
                   std::uintmax_t max_bytes = kLogMaxFileBytes);

// Stops file output (tests).
void close_log_file();

// Whether records also go to standard output (tests silence it).
void set_log_stdout(bool enabled);

// One record as the facility writes it: [date][time][target][LEVEL] message, date and time in UTC.
std::string format_log_line(std::chrono::system_clock::time_point when, std::string_view target,
                            spdlog::level::level_enum level, std::string_view message);

// The rotated name for a current file name ("velloquent-2026-01-02.log") at a UTC time.
std::string rotated_log_name(std::string_view current_name, std::chrono::system_clock::time_point when);

}  // namespace velloquent::base
