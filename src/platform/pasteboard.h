// The general pasteboard as the core sees it: a read of everything it offers, clearing it and
// setting data for a type. On X11 it is the CLIPBOARD selection. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velloquent::platform {

// What a read of the whole pasteboard has found so far.
struct PasteboardContents {
  // Somebody owned the pasteboard when the read began.
  bool owned = false;
  // The owner has answered every request of the read (or there was nothing to ask).
  bool complete = false;
  // The content types that came with data, in the owner's order (platform/selection_targets says
  // which types are content).
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> items;
};

class Pasteboard {
 public:
  using ReadUpdate = std::function<void(const PasteboardContents&)>;

  virtual ~Pasteboard() = default;

  // Starts reading every content type with its data and returns at once: the main loop stays free
  // while the owner answers. `update` runs on the main thread each time the read has learnt more,
  // the last time with `complete` set; an owner that never answers leaves the read incomplete.
  virtual void read_contents(ReadUpdate update) = 0;
  // Takes the pasteboard over with nothing on it.
  virtual void clear_contents() = 0;
  // Adds one type with its bytes to what this process offers since the last clear_contents.
  // Returns false when the pasteboard refused it.
  virtual bool set_data(const std::vector<std::uint8_t>& data, const std::string& type) = 0;
};

}  // namespace velloquent::platform
