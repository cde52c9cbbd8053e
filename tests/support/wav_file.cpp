/*
 * Builds a mono 16-bit PCM WAV image in memory: a 44-byte header with every multi-byte field
 * written little-endian, followed by the PCM bytes unchanged. write_wav_file turns samples into
 * such bytes, passes them through wav_text and writes the result to a file, truncating any file
 * already there.
 */
#include "support/wav_file.h"

#include <fstream>

namespace velloquent::testing {

namespace {

constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint32_t kFmtChunkSize = 16;
// The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the data.
constexpr std::uint32_t kHeaderBytesAfterRiffSize = 36;

void put_u32(std::string& out, std::uint32_t v) {
  // Least significant byte first, whatever the host's byte order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string wav_text(std::string_view pcm, std::uint32_t rate) {
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size());
  // 1 channel × 16 bits / 8 = 2 bytes per frame, so at 48000 Hz the byte rate is 96000.
  const std::uint16_t block_align = kChannels * kBitsPerSample / 8;
  std::string out = "RIFF";
  // Example: 100 samples give 200 data bytes, so this field is 236 and the file is 244 bytes long.
  put_u32(out, kHeaderBytesAfterRiffSize + data_bytes);
  out += "WAVEfmt ";
  put_u32(out, kFmtChunkSize);
  put_u16(out, kPcmFormat);
  put_u16(out, kChannels);
  put_u32(out, rate);
  put_u32(out, rate * block_align);
  put_u16(out, block_align);
  put_u16(out, kBitsPerSample);
  out += "data";
  put_u32(out, data_bytes);
  out += pcm;
  return out;
}

bool write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples, std::uint32_t rate) {
  std::string pcm;
  pcm.reserve(samples.size() * sizeof(std::int16_t));
  // Each sample's two's-complement bits are reinterpreted as unsigned, so -1 becomes the bytes
  // 0xff 0xff.
  for (const std::int16_t s : samples) put_u16(pcm, static_cast<std::uint16_t>(s));
  const std::string out = wav_text(pcm, rate);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // False when opening or writing the file failed.
  return static_cast<bool>(file);
}

}  // namespace velloquent::testing
