#include "platform/linux/input_method_rules.h"

#include <charconv>

namespace velloquent::platform::linux_im {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<long> to_long(std::string_view s) {
  long value = 0;
  const auto* end = s.data() + s.size();
  const auto [at, ec] = std::from_chars(s.data(), end, value);
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// Calls f(key, value) for each "key=value" line.
template <class F>
void for_each_setting(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto eol = text.find('\n');
    auto line = trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    f(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
}

// The n-th comma-separated item ("" past the end).
std::string_view item(std::string_view list, int n) {
  for (int i = 0; i < n; ++i) {
    const auto comma = list.find(',');
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
  return list.substr(0, list.find(','));
}

}  // namespace

bool fcitx_engine_on(int state, std::string_view current_input_method) {
  return state == kFcitxStateActive && !current_input_method.empty() && !current_input_method.starts_with("keyboard-");
}

IbusAddressFile parse_ibus_address_file(std::string_view text) {
  IbusAddressFile out;
  for_each_setting(text, [&](std::string_view key, std::string_view value) {
    if (key == "IBUS_ADDRESS") {
      out.address = std::string(value);
    } else if (key == "IBUS_DAEMON_PID") {
      out.daemon_pid = to_long(value);
    }
  });
  return out;
}

bool is_ibus_daemon_address(std::string_view address) {
  return !address.empty() && address.find("fcitx_random_string=") == std::string_view::npos;
}

bool is_layout_engine(std::string_view engine_name) { return engine_name.starts_with("xkb:"); }

std::optional<XkbLayout> layout_of_group(std::string_view rules_names, int group) {
  // rules \0 model \0 layouts \0 variants \0 options
  std::vector<std::string_view> fields;
  while (fields.size() < 5) {
    const auto nul = rules_names.find('\0');
    fields.push_back(rules_names.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rules_names.remove_prefix(nul + 1);
  }
  if (fields.size() < 3 || group < 0) return std::nullopt;
  const auto layout = item(fields[2], group);
  if (layout.empty()) return std::nullopt;
  const auto variant = fields.size() > 3 ? item(fields[3], group) : std::string_view{};
  return XkbLayout{std::string(layout), std::string(variant)};
}

std::string layout_engine_for(const std::vector<EngineLayout>& engines, const XkbLayout& layout) {
  for (const auto& e : engines) {
    if (is_layout_engine(e.name) && e.layout == layout.layout && e.variant == layout.variant) {
      return e.name;
    }
  }
  return {};
}

std::string encode_held_record(const HeldRecord& record) {
  std::string out;
  out += "framework=" + record.framework + "\n";
  out += "address=" + record.address + "\n";
  out += "pid=" + std::to_string(record.pid) + "\n";
  out += "engine=" + record.engine + "\n";
  out += "held_with=" + record.held_with + "\n";
  return out;
}

std::optional<HeldRecord> decode_held_record(std::string_view text) {
  HeldRecord r;
  int seen = 0;
  bool pid_ok = false;
  for_each_setting(text, [&](std::string_view key, std::string_view value) {
    if (key == "framework") {
      r.framework = std::string(value), seen |= 1;
    } else if (key == "address") {
      r.address = std::string(value), seen |= 2;
    } else if (key == "pid") {
      const auto pid = to_long(value);
      pid_ok = pid && *pid > 0;
      r.pid = pid.value_or(0), seen |= 4;
    } else if (key == "engine") {
      r.engine = std::string(value), seen |= 8;
    } else if (key == "held_with") {
      r.held_with = std::string(value), seen |= 16;
    }
  });
  if (seen != 31 || !pid_ok || r.framework.empty() || r.engine.empty() || r.held_with.empty()) {
    return std::nullopt;
  }
  return r;
}

LeftOver settle_left_over(const HeldRecord& record, bool holder_alive, std::string_view address,
                          std::string_view current_engine) {
  if (holder_alive) return LeftOver::Keep;
  if (record.address != address || current_engine != record.held_with) return LeftOver::Drop;
  return LeftOver::GiveBack;
}

}  // namespace velloquent::platform::linux_im
