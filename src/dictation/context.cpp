#include "dictation/context.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace velloquent::dictation {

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
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velloquent::dictation
