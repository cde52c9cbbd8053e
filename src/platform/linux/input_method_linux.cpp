/*
 * Combines the fcitx5 and ibus probes under one mutex and implements holding off ibus' global
 * engine. hold_off writes a record of the original engine to a file before switching ibus to the
 * layout engine. give_back restores the original only while ibus still shows the engine the hold
 * set. Because the record outlives a crash, settle_once runs once per process, on the first probe
 * or on give_back_left_over. It keeps, drops or gives back a record another process left, as
 * settle_left_over decides.
 */
#include "platform/linux/input_method_linux.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/linux/fcitx5_controller.h"
#include "platform/linux/glib_bounded.h"
#include "platform/linux/ibus_global_engine.h"
#include "platform/linux/input_method_rules.h"

namespace velloquent::platform::linux_im {

namespace {

constexpr const char* kIbus = "ibus";

// Only ESRCH means the process is gone. EPERM counts as alive.
bool alive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }

class LinuxInputMethods final : public InputMethods {
 public:
  // context_ is declared before fcitx5_ and ibus_, so it is constructed before the references they
  // keep to it. Reordering the members would break that.
  explicit LinuxInputMethods(std::filesystem::path record_file)
      : record_file_(std::move(record_file)),
        fcitx5_(context_, INPUT_METHOD_CALL_TIMEOUT),
        ibus_(context_, INPUT_METHOD_CALL_TIMEOUT) {}

  InputMethodProbe probe() override {
    std::lock_guard lock(mutex_);
    // A left-over hold is settled before the first probe reports anything.
    settle_once();
    InputMethodProbe out;
    if (auto f = fcitx5_.probe()) out.frameworks.push_back(*f);
    if (auto i = ibus_.probe()) out.frameworks.push_back(*i);
    return out;
  }

  std::expected<void, std::string> hold_off(const FrameworkState& state) override {
    std::lock_guard lock(mutex_);
    if (held_) return std::unexpected(std::string("an engine is held off already"));
    // Only ibus with a matched layout engine can be held off.
    if (state.framework != InputFramework::Ibus || state.layout_engine.empty()) {
      return std::unexpected(fmt::format("{}'s engine cannot be held off", to_string(state.framework)));
    }
    HeldRecord record{kIbus, ibus_.address(), static_cast<long>(getpid()), state.engine, state.layout_engine};
    // An empty address means no ibus daemon was found.
    if (record.address.empty()) return std::unexpected(std::string("ibus does not run"));
    // Recorded before the engine changes: a process killed right after still leaves it found.
    if (auto written = write_record(record); !written) return written;
    // If switching fails, the record is removed so that no later start gives back a hold that
    // never took effect.
    if (auto set = ibus_.set_global_engine(state.layout_engine); !set) {
      remove_record();
      return set;
    }
    held_ = record;
    return {};
  }

  std::expected<void, std::string> give_back() override {
    std::lock_guard lock(mutex_);
    if (!held_) return {};
    const auto record = *held_;
    // held_ is cleared first, so a failed give-back is not retried by this process. The record
    // file stays for the next start on those error paths.
    held_.reset();
    return give_back_record(record);
  }

  std::string give_back_left_over() override {
    std::lock_guard lock(mutex_);
    auto done = settle_once();
    ibus_.warm_up();
    return done;
  }

 private:
  // Sets the recorded engine back when the global engine is still what the hold set, and forgets
  // the record; a framework that does not answer keeps it for the next start.
  std::expected<void, std::string> give_back_record(const HeldRecord& record) {
    const auto current = ibus_.global_engine();
    if (!current)
      return std::unexpected(fmt::format("giving back ibus' engine {}: {}", record.engine, current.error()));
    // If the engine changed since the hold, it is left as it is and only the record is dropped.
    if (*current == record.held_with) {
      if (auto set = ibus_.set_global_engine(record.engine); !set) {
        return std::unexpected(fmt::format("giving back ibus' engine {}: {}", record.engine, set.error()));
      }
    }
    remove_record();
    return {};
  }

  // Once per process: what a dead holder left recorded.
  std::string settle_once() {
    if (settled_) return {};
    settled_ = true;
    std::ifstream in(record_file_);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const auto record = decode_held_record(text.str());
    if (!record) {
      remove_record();
      return "an unreadable record of a held input-method engine was dropped";
    }
    // A record carrying this process's pid is treated as its own, not as a left-over.
    if (record->pid == getpid()) return {};
    const auto address = ibus_.address();
    // With no daemon running, "" stands for the current engine and settle_left_over gets the empty
    // address.
    const auto current =
        address.empty() ? std::expected<std::string, std::string>(std::string()) : ibus_.global_engine();
    // When ibus does not answer, the file stays so the next start can try again.
    if (!current) {
      return fmt::format("ibus' engine {} left held off by process {}: {}; kept for the next start", record->engine,
                         record->pid, current.error());
    }
    switch (linux_im::settle_left_over(*record, alive(record->pid), address, *current)) {
      case LeftOver::Keep:
        return {};
      case LeftOver::Drop:
        remove_record();
        return fmt::format("ibus' engine {} held off by process {} is not held any more; record dropped",
                           record->engine, record->pid);
      case LeftOver::GiveBack:
        if (auto back = give_back_record(*record); !back) return back.error();
        return fmt::format("ibus' engine {} left held off by process {} given back", record->engine, record->pid);
    }
    return {};
  }

  std::expected<void, std::string> write_record(const HeldRecord& record) {
    std::error_code ec;
    // A failure here shows up as the write failure below.
    std::filesystem::create_directories(record_file_.parent_path(), ec);
    // The record is written to a temporary file and renamed over the old one, so a reader sees
    // either the old record or the new one whole.
    const auto temp = record_file_.string() + ".new";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << encode_held_record(record);
      out.flush();
      // Flushed before the stream state is checked, so a failed write is caught before the rename.
      if (!out) return std::unexpected(fmt::format("cannot write {}", temp));
    }
    std::filesystem::rename(temp, record_file_, ec);
    if (ec) return std::unexpected(fmt::format("cannot write {}: {}", record_file_.string(), ec.message()));
    return {};
  }

  void remove_record() {
    std::error_code ec;
    // The error_code overload makes a missing file a quiet no-op.
    std::filesystem::remove(record_file_, ec);
  }

  std::mutex mutex_;
  std::filesystem::path record_file_;
  BoundedContext context_;
  Fcitx5Controller fcitx5_;
  IbusGlobalEngine ibus_;
  std::optional<HeldRecord> held_;
  bool settled_ = false;
};

}  // namespace

std::shared_ptr<InputMethods> make_linux_input_methods(std::filesystem::path record_file) {
  return std::make_shared<LinuxInputMethods>(std::move(record_file));
}

}  // namespace velloquent::platform::linux_im
