#include "platform/fake/keyboard_fake.h"

#include <fmt/format.h>

namespace velloquent::platform::fake {

namespace {

class FakeKeyboard final : public Keyboard {
 public:
  explicit FakeKeyboard(KeyboardRecorder& recorder) : recorder_(recorder) {}

  std::expected<void, std::string> key(NamedKey key, KeyAction action) override {
    return recorder_.record(fmt::format("{} {}", to_string(action), to_string(key)));
  }
  std::expected<void, std::string> raw(std::uint16_t mac_key_code, KeyAction action) override {
    return recorder_.record(fmt::format("{} raw {}", to_string(action), mac_key_code));
  }
  std::expected<void, std::string> text(std::string_view utf8) override {
    return recorder_.record(fmt::format("text {}", utf8));
  }

 private:
  KeyboardRecorder& recorder_;
};

}  // namespace

void KeyboardRecorder::fail(const std::string& line, const std::string& reason) {
  std::lock_guard lock(mutex_);
  failures_[line] = reason;
}

void KeyboardRecorder::fail_creation(const std::string& reason) {
  std::lock_guard lock(mutex_);
  creation_error_ = reason;
}

std::vector<KeyboardRecorder::Entry> KeyboardRecorder::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> KeyboardRecorder::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    out.push_back(e.line);
  }
  return out;
}

int KeyboardRecorder::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

KeyboardFactory KeyboardRecorder::factory() {
  return [this]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
    std::lock_guard lock(mutex_);
    if (!creation_error_.empty()) {
      return std::unexpected(creation_error_);
    }
    ++created_;
    return std::make_unique<FakeKeyboard>(*this);
  };
}

std::expected<void, std::string> KeyboardRecorder::record(std::string line) {
  std::lock_guard lock(mutex_);
  if (const auto it = failures_.find(line); it != failures_.end()) {
    return std::unexpected(it->second);
  }
  entries_.push_back({std::move(line), std::chrono::steady_clock::now()});
  return {};
}

}  // namespace velloquent::platform::fake
