#include "commands/retry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "paste/paste.h"
#include "settings/settings.h"
#include "transcribe/awaitable.h"
#include "transcribe/endpoints.h"

namespace velloquent::commands {

namespace {

template <class T>
using Expected = std::expected<T, std::string>;

// Runs blocking work on the pool while the calling task waits.
template <class F>
auto on_blocking_pool(shell::App& app, F work) -> boost::asio::awaitable<decltype(work())> {
  using R = decltype(work());
  co_return co_await boost::asio::co_spawn(
      app.blocking_pool(), [work = std::move(work)]() mutable -> boost::asio::awaitable<R> { co_return work(); },
      boost::asio::use_awaitable);
}

// The whole file, or the system's description of why it cannot be read.
Expected<std::vector<std::uint8_t>> read_recording(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : ENOENT;
    return std::unexpected(fmt::format("{} (os error {})", std::strerror(err), err));
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  if (!*entry) return std::unexpected(std::string("Entry not found"));
  if (!(*entry)->audio_path) return std::unexpected(std::string("No audio file for this entry"));
  auto wav = read_recording(*(*entry)->audio_path);
  if (!wav) return std::unexpected(wav.error());
  const auto current = settings::get_settings();
  Prepared out;
  out.wav = std::move(*wav);
  out.polish = current.polish_mode;
  if (current.language != "auto") out.language = current.language;
  // The same source as a take's sessions.
  out.token = transcribe::access_token();
  return out;
}

// Stores the result and delivers it; the delivery's outcome is ignored.
Expected<void> store_and_deliver(shell::App& app, history::HistoryManager& history, std::int64_t id,
                                 const std::string& text, std::string_view model) {
  if (auto updated = history.update_entry(id, text, model); !updated) return updated;
  if (settings::get_settings().direct_typing) {
    (void)paste::type_text_directly(app, text);
  } else {
    (void)app.clipboard().write_text(text);
    (void)paste::simulate_paste(app);
  }
  return {};
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, std::string>> retry_transcription(
    shell::App& app, std::shared_ptr<history::HistoryManager> history, std::int64_t id) {
  auto prepared = co_await on_blocking_pool(app, [history, id] { return prepare(*history, id); });
  if (!prepared) co_return std::unexpected(prepared.error());

  const bool polish = prepared->polish;
  transcribe::Result result =
      polish ? co_await transcribe::async_transcribe_with_polish(std::move(prepared->wav), prepared->language,
                                                                 std::move(prepared->token))
             : co_await transcribe::async_transcribe_with_asr(std::move(prepared->wav), prepared->language,
                                                              std::move(prepared->token));
  if (!result) co_return std::unexpected(result.error().text());

  const std::string text = std::move(*result);
  const std::string_view model = polish ? kModelPolish : kModelAsr;
  auto stored = co_await on_blocking_pool(
      app, [&app, history, id, text, model] { return store_and_deliver(app, *history, id, text, model); });
  if (!stored) co_return std::unexpected(stored.error());
  app.emit("history-updated", "null");
  co_return text;
}

}  // namespace velloquent::commands
