/*
 * Reruns the transcription of a stored history entry and hands the new text to the caller.
 * retry_transcription chains three steps. First, prepare runs on the blocking pool and loads the
 * entry's recording and the current settings. Next, the service chosen by polish mode transcribes
 * on the runtime. Last, store_and_deliver runs on the blocking pool again, updates the entry, and
 * types or pastes the text. Any step's failure ends the chain through one once-only answer, and
 * only full success emits history-updated and answers with the text.
 */
#include "commands/retry.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include "commands/task.h"
#include "paste/paste.h"
#include "settings/settings.h"
#include "transcribe/endpoints.h"
#include "transcribe/oneshot.h"

namespace velloquent::commands {

namespace {

template <class T>
using Expected = std::expected<T, std::string>;

// The whole file, or the system's description of why it cannot be read.
Expected<std::vector<std::uint8_t>> read_recording(const std::string& path) {
  // Cleared so that a stale value cannot be reported; an ifstream need not set errno, so ENOENT
  // stands in when it is still zero.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : ENOENT;
    return std::unexpected(fmt::format("{} (os error {})", std::strerror(err), err));
  }
  // The extra parentheses keep this from parsing as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file sets only eof and fail; bad marks a read that actually failed.
  if (in.bad()) {
    const int err = errno != 0 ? errno : EIO;
    return std::unexpected(fmt::format("{} (os error {})", std::strerror(err), err));
  }
  return bytes;
}

struct Prepared {
  std::vector<std::uint8_t> wav;
  bool polish = false;
  std::optional<std::string> language;
  std::string token;
};

Expected<Prepared> prepare(history::HistoryManager& history, std::int64_t id) {
  auto entry = history.get_entry_by_id(id);
  if (!entry) return std::unexpected(entry.error());
  // The outer failure is a lookup error; an empty optional means no row has that id.
  if (!*entry) return std::unexpected(std::string("Entry not found"));
  if (!(*entry)->audio_path) return std::unexpected(std::string("No audio file for this entry"));
  auto wav = read_recording(*(*entry)->audio_path);
  if (!wav) return std::unexpected(wav.error());
  const auto current = settings::get_settings();
  Prepared out;
  out.wav = std::move(*wav);
  out.polish = current.polish_mode;
  // "auto" leaves the language unset, so no language is passed to the service.
  if (current.language != "auto") out.language = current.language;
  // The same source as a take's sessions.
  out.token = transcribe::access_token();
  return out;
}

// Stores the result and delivers it; the delivery's outcome is ignored.
Expected<std::monostate> store_and_deliver(shell::App& app, history::HistoryManager& history, std::int64_t id,
                                           const std::string& text, std::string_view model) {
  if (auto updated = history.update_entry(id, text, model); !updated) return std::unexpected(updated.error());
  if (settings::get_settings().direct_typing) {
    (void)paste::type_text_directly(app, text);
  } else {
    (void)app.clipboard().write_text(text);
    (void)paste::simulate_paste(app);
  }
  return std::monostate{};
}

}  // namespace

void retry_transcription(shell::App& app, std::shared_ptr<history::HistoryManager> history, std::int64_t id,
                         RetryDone done) {
  // Every step answers through the same once-only answer, which a step that throws also reaches.
  const RetryDone answer = answer_once(std::move(done));
  const auto fail = [answer](std::string failure) { answer(std::unexpected(std::move(failure))); };
  on_blocking_pool<Prepared>(
      app, [history, id] { return prepare(*history, id); },
      [&app, history, id, answer, fail](Expected<Prepared> prepared) {
        if (!prepared) {
          answer(std::unexpected(prepared.error()));
          return;
        }
        const bool polish = prepared->polish;
        auto finished = [&app, history, id, polish, answer, fail](transcribe::Result result) {
          if (!result) {
            answer(std::unexpected(result.error().text()));
            return;
          }
          std::string text = std::move(*result);
          // The model recorded follows the polish setting read in prepare, even if the settings
          // change before delivery.
          const std::string_view model = polish ? kModelPolish : kModelAsr;
          on_blocking_pool<std::monostate>(
              app, [&app, history, id, text, model] { return store_and_deliver(app, *history, id, text, model); },
              [&app, text, answer](Expected<std::monostate> stored) {
                if (!stored) {
                  answer(std::unexpected(stored.error()));
                  return;
                }
                app.emit("history-updated", "null");
                answer(text);
              },
              fail);
        };
        using Start = void (*)(boost::asio::io_context&, std::vector<std::uint8_t>, std::optional<std::string>,
                               std::string, transcribe::ResultCallback);
        // Both services share one signature; casting each to the same pointer type gives the
        // conditional a common type.
        const Start start = polish ? static_cast<Start>(&transcribe::transcribe_with_polish)
                                   : static_cast<Start>(&transcribe::transcribe_with_asr);
        // The prepared buffers are moved into the service and are not used again here.
        start(app.runtime(), std::move(prepared->wav), std::move(prepared->language), std::move(prepared->token),
              std::move(finished));
      },
      fail);
}

}  // namespace velloquent::commands
