/*
 * Drives the main window's page through the app's automation session. Each action first waits for
 * its element with a presence script handed to app_.wait_for, then finds it, clicks it or reads
 * it. Every failure comes back as a std::unexpected message that names the CSS selector. The
 * history cards are read with one script that returns their ids, texts and busy flags.
 * wait_for_cards reads them again every 50 ms until a predicate holds or the page deadline passes.
 * open_settings and back_to_history each click the page's own button, then wait for the other view
 * to appear.
 */
#include "main_page.h"

#include <nlohmann/json.hpp>

namespace velloquent::testing {

namespace {

using nlohmann::json;

constexpr auto kPoll = std::chrono::milliseconds(50);

// busy is true only when the card has a Retry button whose aria-busy is "true". A card without a
// history-text element makes the script fail inside the page, and execute then returns an error.
constexpr const char* kCards = R"JS(
  return Array.from(document.querySelectorAll('[data-testid="history-entry"]')).map((card) => {
    const retry = card.querySelector('button[aria-label="Retry"]');
    return { id: Number(card.dataset.entryId),
             text: card.querySelector('[data-testid="history-text"]').textContent,
             busy: retry !== null && retry.getAttribute('aria-busy') === 'true' };
  });)JS";

// Whether an element matching css is (or is not) in the document.
std::string presence_script(const std::string& css, bool present) {
  // json(css).dump() turns the selector into a quoted JSON string, which is also a valid
  // JavaScript string literal. For example, hook("x") becomes "[data-testid=\"x\"]", so the quotes
  // inside the selector cannot end the script's string early.
  return "return (document.querySelector(" + json(css).dump() + ") !== null) === " + (present ? "true" : "false") + ";";
}

}  // namespace

std::string hook(const std::string& testid) { return "[data-testid=\"" + testid + "\"]"; }

std::expected<void, std::string> MainPage::wait_present(const std::string& css, bool present,
                                                        std::chrono::milliseconds deadline) {
  auto r = app_.wait_for(presence_script(css, present), deadline);
  // The prefix tells which way the wait failed, and the driver's own error follows it in
  // parentheses.
  if (!r) return std::unexpected((present ? "not found: " : "still there: ") + css + " (" + r.error() + ")");
  return {};
}

std::expected<void, std::string> MainPage::click(const std::string& css) {
  // Waiting first means that find does not fail on an element the page has not drawn yet.
  if (auto present = wait_present(css); !present) return present;
  auto element = app_.session().find(css);
  if (!element) return std::unexpected("find " + css + ": " + element.error());
  auto clicked = app_.session().click(*element);
  if (!clicked) return std::unexpected("click " + css + ": " + clicked.error());
  return {};
}

std::expected<std::string, std::string> MainPage::text(const std::string& css) {
  // The error is rewrapped because wait_present returns expected<void>, which is not the type this
  // method returns. The wait also makes sure that querySelector in the script finds something.
  if (auto present = wait_present(css); !present) return std::unexpected(present.error());
  auto r = app_.session().execute("return document.querySelector(arguments[0]).textContent;", json::array({css}));
  if (!r) return std::unexpected(r.error());
  // textContent can come back as null, and that case is reported with the raw result.
  if (!r->is_string()) return std::unexpected("no text for " + css + ": " + r->dump());
  return r->get<std::string>();
}

std::expected<std::vector<Card>, std::string> MainPage::cards() {
  auto r = app_.session().execute(kCards);
  if (!r) return std::unexpected(r.error());
  std::vector<Card> out;
  for (const auto& c : *r) out.push_back({c["id"].get<std::int64_t>(), c["text"].get<std::string>(), c["busy"].get<bool>()});
  return out;
}

std::expected<std::vector<Card>, std::string> MainPage::wait_for_cards(
    const std::function<bool(const std::vector<Card>&)>& pred) {
  std::expected<std::vector<Card>, std::string> last = std::unexpected(std::string("not read"));
  // The assignment inside the lambda keeps the latest read for the failure message. Because of the
  // && short-circuit, pred is only called on a successful read.
  if (wait_until([&] { return (last = cards()) && pred(*last); }, DrivenApp::kPageDeadline, kPoll)) return last;
  // When the last read itself failed, its error is returned unchanged instead of a list of cards.
  if (!last) return last;
  std::string shown;
  for (const auto& c : *last) shown += "\n  " + std::to_string(c.id) + ": " + c.text + (c.busy ? " (busy)" : "");
  return std::unexpected("the cards stayed:" + shown);
}

std::expected<void, std::string> MainPage::choose(const std::string& select_css, const std::string& value) {
  // The value is quoted the same way as in presence_script, so a value of en gives
  // option[value="en"]. Clicking the option goes through click's wait.
  return click(select_css + " option[value=" + json(value).dump() + "]");
}

std::expected<void, std::string> MainPage::open_settings() {
  if (auto r = click(hook("open-settings")); !r) return r;
  return wait_present(hook("settings-view"));
}

std::expected<void, std::string> MainPage::back_to_history() {
  if (auto r = click(hook("settings-done")); !r) return r;
  return wait_present(hook("history-view"));
}

}  // namespace velloquent::testing
