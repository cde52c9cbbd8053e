// The main window's page as the tests see it: elements found by their test hooks (data-testid),
// clicked through the driver, and read with small scripts, each step waiting with a deadline for
// the page to reach what it is asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "driven_app.h"

namespace velloquent::testing {

// "[data-testid=\"<id>\"]"
std::string hook(const std::string& testid);

struct Card {
  std::int64_t id = 0;
  std::string text;
  bool busy = false;  // its Retry is running
};

class MainPage {
 public:
  explicit MainPage(DrivenApp& app) : app_(app) {}

  // Waits for an element matching css, then clicks it.
  std::expected<void, std::string> click(const std::string& css);
  // Waits until an element matching css is in the document (or, with present false, none is).
  std::expected<void, std::string> wait_present(const std::string& css, bool present = true,
                                                std::chrono::milliseconds deadline = DrivenApp::kPageDeadline);
  // The text of the first element matching css, once there is one.
  std::expected<std::string, std::string> text(const std::string& css);
  // The history cards in the order drawn.
  std::expected<std::vector<Card>, std::string> cards();
  // Waits until pred holds for the cards; the last cards read.
  std::expected<std::vector<Card>, std::string> wait_for_cards(const std::function<bool(const std::vector<Card>&)>& pred);
  // Selects the option of value in the select matching css, as a user does.
  std::expected<void, std::string> choose(const std::string& select_css, const std::string& value);
  // Opens a view through the page's own buttons from the history view.
  std::expected<void, std::string> open_settings();
  std::expected<void, std::string> back_to_history();

 private:
  DrivenApp& app_;
};

}  // namespace velloquent::testing
