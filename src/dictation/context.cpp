/*
 * Checks at start-up that every dictation service is bound before any state is placed, then hands
 * the take's code the services and recorder from managed state, and builds JSON string payloads
 * for events.
 */
#include "dictation/context.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "dictation/take_state.h"

namespace velloquent::dictation {

std::expected<void, std::string> manage_dictation(shell::App& app, std::shared_ptr<Services> services,
                                                  TakeTimings timings) {
  // A null bundle fails before any service is checked.
  if (!services) {
    return std::unexpected(std::string("Dictation services missing"));
  }
  if (const auto missing = unbound_services(*services); !missing.empty()) {
    std::string names;
    for (const auto& name : missing) {
      // Names are joined by ", ": two unbound services named a and b give "a, b".
      names += (names.empty() ? "" : ", ") + name;
    }
    return std::unexpected("Dictation services not bound: " + names);
  }
  // Nothing is placed in managed state unless every service is bound, so a failed start-up leaves
  // no half-set state.
  app.state().manage(std::move(services));
  app.state().manage(std::make_shared<TakeState>(timings));
  return {};
}

// Callers get a reference, never null: a missing bundle logs and aborts instead of returning.
Services& services_of(shell::App& app) {
  auto services = app.state().get<Services>();
  if (!services) {
    base::logger(base::kTargetLib)->error("Dictation services missing from managed state");
    std::abort();
  }
  return *services;
}

audio::AudioRecorder& recorder_of(shell::App& app) {
  auto recorder = app.state().get<audio::AudioRecorder>();
  if (!recorder) {
    base::logger(base::kTargetLib)->error("AudioRecorder missing from managed state");
    std::abort();
  }
  return *recorder;
}

std::string json_string(std::string_view text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing, so a bad transcript
  // still yields a payload.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velloquent::dictation
