// A recording as the history keeps it: 16-bit little-endian mono PCM in a RIFF/WAVE file with the
// canonical 44-byte header, built from raw PCM bytes or from samples (for example espeak-ng speech)
// so that a stored entry can be transcribed again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velloquent::testing {

// The file's bytes: the header for pcm at rate, then pcm as it is.
std::string wav_text(std::string_view pcm, std::uint32_t rate);

// Writes samples at rate as a WAV file; whether it was written.
bool write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples, std::uint32_t rate);

}  // namespace velloquent::testing
