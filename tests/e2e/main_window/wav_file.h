// A recording as the history keeps it: 16-bit little-endian mono PCM in a RIFF/WAVE file, written
// from samples (for example espeak-ng speech) so that a stored entry can be transcribed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace velloquent::testing {

// Writes samples at rate as a canonical 44-byte-header WAV file; whether it was written.
bool write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace velloquent::testing
