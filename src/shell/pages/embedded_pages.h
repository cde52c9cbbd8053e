// The application's own pages, built into the executable (see assets.h for the lookup).
#pragma once

#include "shell/assets.h"

namespace velloquent::shell {

AssetTable embedded_pages();

}  // namespace velloquent::shell
