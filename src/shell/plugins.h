// The framework's plug-ins as the core reaches them through the app handle: clipboard text write,
// URL opener and global shortcuts. Launch at login lives in managed state (launch_at_login.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "shell/shortcut.h"
#include "shell/window.h"

namespace velloquent::shell {

// The window a paste goes to, as the clipboard tells its reads from other clients' reads.
struct PasteTarget {
  // X id of the target's window: a request whose requestor window belongs to another X client is
  // not one of its reads. 0 when unknown: then every other client's request counts.
  std::uint64_t window = 0;
  // The text also goes on PRIMARY (the paste chord pastes PRIMARY); PRIMARY goes back at end_paste.
  bool primary_too = false;
};

// How the reads of a paste ended.
enum class PasteReads {
  Settled,     // the target fetched the text and then asked nothing for the quiet while, or the text
               // left the clipboard after the target fetched it
  Unsettled,   // the deadline came while the target was still reading
  NotFetched,  // the deadline came and the target never fetched the text
  Lost,        // the text left the clipboard (another client took it) before the target fetched it
};

// The clipboard as this process writes it. What the user copies through it is kept for the user
// after the process ends: a clipboard manager, where one runs, is handed it on exit.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Text the user chose to copy: it stays theirs after we exit.
  virtual Outcome write_text(const std::string& text) = 0;
  // Text put there only for a paste into `target`, until the user's content is given back: never
  // handed on at exit. From now on the selection requests for it are recorded with their time.
  virtual Outcome write_text_for_paste(const std::string& text, const PasteTarget& target) = 0;
  // Blocks until the target's reads of that text, made since `sent` (just before the paste chord),
  // are over: it fetched the text and then asked nothing for `quiet`; or `deadline` after `sent`
  // passed, or the text left the clipboard. Never call it on the main thread: the requests are
  // served there.
  virtual PasteReads wait_for_paste_reads(std::chrono::steady_clock::time_point sent,
                                          std::chrono::milliseconds quiet, std::chrono::milliseconds deadline) = 0;
  // Ends the paste: PRIMARY, if the paste took it, gets back what it held before (or no owner).
  virtual void end_paste() = 0;
  // Whether the clipboard holds the text of a paste right now: what it holds is not the user's.
  virtual bool holds_paste_text() = 0;
  // How often the clipboard has changed hands (any client, this process too) since the count began:
  // two reads that differ saw a new copy in between. Doubles without a clipboard answer 0.
  virtual std::uint64_t change_count() { return 0; }
  // After a paste: whether another client has taken the clipboard from the paste text with content
  // of its own (the user copied something), which then stays. A client that only offers the paste
  // text again (a clipboard manager that takes ownership of each new content) does not count.
  virtual bool taken_from_paste() { return false; }
  // Offers what this process holds on the clipboard, unless it is paste text, to the clipboard
  // manager, so that it outlives the process; returns once the manager took it, or gave up, or a
  // short bound passed (at once without a manager). Runs on the main thread; call it just before
  // the process ends or is replaced.
  virtual void store_for_exit() = 0;
  // Gives up every selection this process owns, answers the requests already queued and closes the
  // display connection, so that no client waits on an owner that no longer answers. The last call
  // before the process ends: the display is unusable afterwards.
  virtual void release_for_exit() = 0;
};

// Hands http, https and about: addresses to the desktop's default handler, without a shell. Other
// addresses are refused with a log line.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Outcome open_url(const std::string& url) = 0;
};

enum class ShortcutState { Pressed, Released };

// Handlers may run on any thread the plug-in chooses; they must be quick.
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  std::expected<Shortcut, std::string> parse(std::string_view text) const { return parse_shortcut(text); }
  // A held combination reports one press and one release. Registering a combination that is already
  // registered is refused.
  virtual Outcome register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
  virtual Outcome unregister(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

}  // namespace velloquent::shell
