// The general pasteboard as the core sees it: the list of offered types, the bytes of each, clearing
// it and setting data for a type. On X11 it is the CLIPBOARD selection. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloquent::platform {

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The offered types in the owner's order; empty when nothing is offered.
  virtual std::vector<std::string> types() = 0;
  // The owner's bytes for a type; nullopt when it gives none.
  virtual std::optional<std::vector<std::uint8_t>> data_for_type(const std::string& type) = 0;
  // Takes the pasteboard over with nothing on it.
  virtual void clear_contents() = 0;
  // Adds one type with its bytes to what this process offers since the last clear_contents.
  // Returns false when the pasteboard refused it.
  virtual bool set_data(const std::vector<std::uint8_t>& data, const std::string& type) = 0;
};

}  // namespace velloquent::platform
