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

// The clipboard as this process writes it. What the user copies through it is kept for the user
// after the process ends: a clipboard manager, where one runs, is handed it on exit.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Text the user chose to copy: it stays theirs after we exit.
  virtual Outcome write_text(const std::string& text) = 0;
  // Text put there only for a paste, until the user's content is given back: never handed on at exit.
  virtual Outcome write_text_for_paste(const std::string& text) = 0;
  // How many data requests applications have made for the text of the last write_text_for_paste;
  // 0 once the clipboard holds anything else.
  virtual std::uint64_t paste_fetches() = 0;
  // Blocks until that text has served more than `seen` requests (true), or it left the clipboard,
  // `deadline` passed or `stop` answered true (false; stop is asked every few milliseconds). Never
  // call it on the main thread: the requests are served there.
  virtual bool wait_for_paste_fetch(std::uint64_t seen, std::chrono::milliseconds deadline,
                                    const std::function<bool()>& stop) = 0;
  // Offers what this process holds on the clipboard, unless it is paste text, to the clipboard
  // manager, so that it outlives the process; returns once the manager took it or gave up (at once
  // without one). Runs on the main thread; call it just before the process ends or is replaced.
  virtual void store_for_exit() = 0;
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
