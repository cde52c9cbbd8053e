#include "shell/opener_policy.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace velloquent::shell {

bool opener_allows(std::string_view url) {
  // An address with no colon has no scheme and is refused.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "about") {
    return true;
  }
  // A web address needs a host after "//".
  return (scheme == "http" || scheme == "https") && url.substr(colon + 1).starts_with("//") &&
         url.size() > colon + 3;
}

}  // namespace velloquent::shell
