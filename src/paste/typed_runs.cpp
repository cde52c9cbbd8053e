#include "paste/typed_runs.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "paste/text_scalars.h"

namespace velloquent::paste {

namespace {

// The AWT toolkit's windows (lower case): the WM_CLASS prefix of its peers' windows in older Java
// releases, and the two names of its focus proxy window.
constexpr std::string_view kAwtClassPrefix = "sun-awt-x11-";
constexpr std::array<std::string_view, 2> kAwtFocusProxyNames = {"focus-proxy-window", "focusproxy"};

std::string lower(std::string_view name) {
  std::string out(name);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool awt_name(std::string_view name) {
  const auto l = lower(name);
  return l.starts_with(kAwtClassPrefix) ||
         std::find(kAwtFocusProxyNames.begin(), kAwtFocusProxyNames.end(), l) != kAwtFocusProxyNames.end();
}

// LibreOffice's windows (lower case): the instance name of every window of the office, and the
// prefix of its modules' class names.
constexpr std::string_view kOfficeName = "libreoffice";
constexpr std::string_view kOfficeModulePrefix = "libreoffice-";

bool office_name(std::string_view name) {
  const auto l = lower(name);
  return l == kOfficeName || l.starts_with(kOfficeModulePrefix);
}

// Whether the name is a window of a toolkit that takes no character beyond U+FFFF as a key in its
// place in the text.
bool keeps_no_key_beyond_bmp(std::string_view name) { return awt_name(name) || office_name(name); }

}  // namespace

bool takes_keys_beyond_bmp(const std::vector<std::string_view>& class_names) {
  return std::none_of(class_names.begin(), class_names.end(), keeps_no_key_beyond_bmp);
}

std::vector<TypedRun> typed_runs(std::string_view text, const std::vector<std::string_view>& class_names) {
  std::vector<TypedRun> runs;
  if (text.empty()) {
    return runs;
  }
  if (takes_keys_beyond_bmp(class_names)) {
    runs.push_back({std::string(text), false});
    return runs;
  }
  for (const auto& s : scalars_of(text)) {
    const bool pasted = s.value > 0xFFFF;
    if (runs.empty() || runs.back().pasted != pasted) {
      runs.push_back({"", pasted});
    }
    runs.back().text += s.utf8;
  }
  return runs;
}

}  // namespace velloquent::paste
