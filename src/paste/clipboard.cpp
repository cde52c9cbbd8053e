/*
 * Reads, backs up and writes back every clipboard type. A read begins on the main thread, where
 * the pasteboard reports through ClipboardRead::update. Waiters on other threads use the condition
 * variable with their own deadline. Type names are made UTF-8, and ReadStart ends a read whose
 * main-thread work never runs.
 */
#include <string>
#include <utility>

#include "base/log.h"
#include "paste/main_thread.h"
#include "paste/paste.h"

namespace velloquent::paste {

namespace {

// Whether bytes are well-formed UTF-8.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; a continuation byte, or 0xF8 and above, is rejected.
    std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      return false;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: for example, C0 80 decodes to 0, which is below kMin[2] of 0x80.
    // Surrogates and values past 0x10FFFF are rejected too.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Decodes UTF-8, replacing each invalid byte with U+FFFD.
std::string decode_lossy(std::string_view s) {
  if (is_utf8(s)) {
    return std::string(s);
  }
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    bool done = false;
    // At each position the longest valid sequence of up to four bytes is kept; for "a\xFFb" the
    // 0xFF byte fails every length and becomes U+FFFD.
    for (std::size_t len = 4; len >= 1 && !done; --len) {
      if (i + len <= s.size() && is_utf8(s.substr(i, len))) {
        out.append(s.substr(i, len));
        i += len;
        done = true;
      }
    }
    if (!done) {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

ClipboardSnapshot ClipboardRead::wait_until(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  // Returns the snapshot as it stands when the deadline passes, which may be incomplete.
  changed_.wait_until(lock, until, [this] { return snapshot_.complete; });
  return snapshot_;
}

void ClipboardRead::update(ClipboardSnapshot snapshot) {
  {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
  }
  // Notified after the lock is released, so woken waiters do not block on it.
  changed_.notify_all();
}

namespace {

ClipboardSnapshot snapshot_of(const platform::PasteboardContents& found) {
  ClipboardSnapshot snapshot;
  snapshot.owned = found.owned;
  snapshot.complete = found.complete;
  std::vector<ClipboardEntry> entries;
  for (const auto& [type, data] : found.items) {
    // Types with empty data are dropped, leaving entries nullopt when none remain.
    if (!data.empty()) entries.push_back({decode_lossy(type), data});
  }
  if (!entries.empty()) snapshot.entries = std::move(entries);
  return snapshot;
}

// Ends the read when the main-thread work that would begin it is dropped unrun.
struct ReadStart {
  explicit ReadStart(std::shared_ptr<ClipboardRead> r) : read(std::move(r)) {}
  // Nulling the source means only one ReadStart can end the read.
  ReadStart(ReadStart&& other) noexcept : read(std::exchange(other.read, nullptr)), begun(other.begun) {}
  ReadStart(const ReadStart&) = delete;
  ~ReadStart() {
    // Completes with nothing, so waiters return at once instead of waiting out their deadline.
    if (read && !begun) read->update({false, false, true, std::nullopt});
  }
  std::shared_ptr<ClipboardRead> read;
  bool begun = false;
};

void begin_read(shell::App& app, ReadStart& start) {
  start.begun = true;
  auto read = start.read;
  // Our own paste text on the clipboard is not the user's content: a take starting while it is
  // there (the last paste had nothing to give back) saves nothing.
  if (app.clipboard().holds_paste_text()) {
    read->update({true, true, true, std::nullopt});
    return;
  }
  platform_of(app).pasteboard->read_contents(
      [read](const platform::PasteboardContents& found) { read->update(snapshot_of(found)); });
}

}  // namespace

std::shared_ptr<ClipboardRead> read_clipboard(shell::App& app) {
  auto read = std::make_shared<ClipboardRead>();
  if (app.on_main_thread()) {
    ReadStart start(read);
    begin_read(app, start);
    return read;
  }
  // Shared so the posted closure owns it: if the closure is dropped unrun, its destruction ends
  // the read.
  auto start = std::make_shared<ReadStart>(read);
  app.post_to_main([&app, start] { begin_read(app, *start); });
  return read;
}

void write_pasteboard_entries(shell::App& app, const std::vector<ClipboardEntry>& entries) {
  auto& pasteboard = *platform_of(app).pasteboard;
  auto log = base::logger(base::kTargetPaste);
  // Cleared first, so no type from the current contents survives beside the restored ones.
  pasteboard.clear_contents();
  for (const auto& entry : entries) {
    if (entry.data.empty() || entry.uti.empty()) {
      log->warn("[clipboard] skipping empty entry (uti={}, len={})", entry.uti, entry.data.size());
      continue;
    }
    if (!is_utf8(entry.uti)) {
      log->error("[clipboard] failed to create NSString for UTI: {}", decode_lossy(entry.uti));
      continue;
    }
    if (!pasteboard.set_data(entry.data, entry.uti)) {
      log->error("[clipboard] failed to set data for UTI: {}", entry.uti);
    }
  }
}

std::optional<std::vector<ClipboardEntry>> backup_clipboard(shell::App& app) {
  return read_clipboard(app)->wait_until(std::chrono::steady_clock::now() + CLIPBOARD_READ_LIMIT).entries;
}

void restore_clipboard(shell::App& app, const std::vector<ClipboardEntry>& entries) {
  (void)run_on_main_waiting<bool>(app, [&app, owned = entries] {
    write_pasteboard_entries(app, owned);
    return true;
  });
}

}  // namespace velloquent::paste
