#include "transcribe/server_region.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "base/data_dir.h"

namespace velloquent::transcribe {

namespace {
constexpr const char* kDefaultServerRegion = "default";
}

// Reads only the one key this module needs from settings.json in the data directory.
std::string current_server_region() {
  std::ifstream in(base::data_dir() / "settings.json", std::ios::binary);
  if (!in) {
    return kDefaultServerRegion;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_object()) {
    const auto it = doc.find("server_region");
    if (it != doc.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return kDefaultServerRegion;
}

}  // namespace velloquent::transcribe
