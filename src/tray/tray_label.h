// The tray's label table: the text of a menu id in one of the eight interface languages. Every
// comparison is exact and case-sensitive; an unknown id or language gives "?".
#pragma once

#include <string>
#include <string_view>

namespace velloquent::tray {

std::string tray_label(std::string_view id, std::string_view language);

}  // namespace velloquent::tray
