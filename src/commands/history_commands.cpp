// The history commands and the clearing of all data.
#include <filesystem>
#include <system_error>
#include <variant>

#include "base/data_dir.h"
#include "commands/bodies.h"
#include "commands/task.h"

namespace velloquent::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAudioFolder = "audio";
constexpr std::string_view kLogExtension = "log";

// The part after the last dot of a name that does not start with that dot.
bool has_log_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && std::string_view(name).substr(dot + 1) == kLogExtension;
}

std::expected<void, std::string> clear_all_data_now(history::HistoryManager& history) {
  const fs::path dir = base::data_dir();
  if (auto cleared = history.clear_all(); !cleared) return cleared;
  std::error_code ec;
  fs::remove_all(dir / kAudioFolder, ec);
  // Only files directly in the data directory: the logs folder, settings.json and history.db stay.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    std::error_code type_ec;
    if (!has_log_extension(name) || it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    std::error_code remove_ec;
    fs::remove(it->path(), remove_ec);
  }
  return {};
}

}  // namespace

std::expected<std::vector<history::HistoryEntry>, std::string> get_history(history::HistoryManager& history) {
  return history.get_entries();
}

std::expected<void, std::string> clear_history(history::HistoryManager& history) { return history.clear_all(); }

std::expected<void, std::string> delete_history_entry(history::HistoryManager& history, std::int64_t id) {
  return history.delete_entry(id);
}

void clear_all_data(shell::App& app, std::shared_ptr<history::HistoryManager> history,
                    std::function<void(std::expected<void, std::string>)> done) {
  // The removals block on the disk: they run on the blocking pool, not on a runtime thread.
  const auto answer = answer_once(std::move(done));
  on_blocking_pool<std::monostate>(
      app,
      [&app, history]() -> std::expected<std::monostate, std::string> {
        if (auto cleared = clear_all_data_now(*history); !cleared) return std::unexpected(cleared.error());
        app.emit("history-updated", "null");
        return std::monostate{};
      },
      [answer](std::expected<std::monostate, std::string> result) {
        answer(result ? std::expected<void, std::string>{} : std::unexpected(result.error()));
      },
      [answer](std::string failure) { answer(std::unexpected(std::move(failure))); });
}

}  // namespace velloquent::commands
