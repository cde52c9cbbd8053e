// A browser on a local page holding one text area: the page, and how the field is emptied, focused
// and read back through the browser's own script call.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "target_app.h"

namespace velloquent::testing {

class PageFieldApp : public TargetApp {
 public:
  // The page, titled so that its window can be found.
  static std::string page(const std::string& title) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><textarea id=\"field\" autofocus rows=\"6\" cols=\"80\"></textarea></body></html>\n";
  }

  std::expected<void, std::string> prepare() override {
    if (auto front = to_front(); !front) return front;
    std::string last;
    const bool ready = wait_until(
        [&] {
          const auto focused = execute(kPrepareScript);
          last = focused ? focused->dump() : focused.error();
          return focused && focused->is_boolean() && focused->get<bool>();
        },
        kReadyDeadline, std::chrono::milliseconds(100));
    if (!ready) return std::unexpected("the page's field did not take the focus: " + last);
    return {};
  }

  std::expected<std::string, std::string> held() override {
    const auto value = execute("return document.getElementById('field').value;");
    if (!value) return std::unexpected(value.error());
    if (!value->is_string()) return std::unexpected("field value: " + value->dump());
    return value->get<std::string>();
  }

 protected:
  // Runs a script in the page and answers its value.
  virtual std::expected<nlohmann::json, std::string> execute(const std::string& script) = 0;

 private:
  // Empties the field and gives it the focus; true once the page has the focus and the field is its
  // focused element.
  static constexpr const char* kPrepareScript = R"(
const field = document.getElementById('field');
field.value = '';
field.focus();
return document.hasFocus() && document.activeElement === field && field.value === '';)";
};

}  // namespace velloquent::testing
