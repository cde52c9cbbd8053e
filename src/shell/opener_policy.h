// Which addresses the opener hands to the desktop: http, https and about: only.
#pragma once

#include <string_view>

namespace velloquent::shell {

bool opener_allows(std::string_view url);

}  // namespace velloquent::shell
