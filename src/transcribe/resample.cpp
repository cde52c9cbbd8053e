#include "transcribe/resample.h"

namespace velloquent::transcribe {

std::expected<std::vector<float>, std::string> resample_to_service_rate(std::span<const float> /*samples*/,
                                                                        std::uint32_t /*input_rate*/) {
  return std::unexpected(std::string("Failed to create resampler: not available in this build"));
}

}  // namespace velloquent::transcribe
