/*
 * Parses a WAV byte buffer by walking its RIFF chunks to the "data" chunk. It then yields that
 * chunk's body as 16-bit PCM at the service rate, going through floats and
 * resample_to_service_rate when the header's rate differs. parse_wav only views the input;
 * extract_and_resample_pcm copies or converts it. The two sample conversions work as a pair: bytes
 * to floats before resampling, floats back to bytes after.
 */
#include "transcribe/pcm.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/log.h"
#include "transcribe/resample.h"

namespace velloquent::transcribe {

namespace {

// The canonical header size (12 RIFF bytes, 24 fmt bytes, 8 data-chunk header bytes); checking it
// first lets the rate and the first chunk header be read without bounds checks.
constexpr std::size_t kMinWavBytes = 44;
// The rate field of a header whose fmt chunk comes first; it is read at this fixed offset without
// locating the fmt chunk.
constexpr std::size_t kRateOffset = 24;
constexpr std::size_t kFirstChunkOffset = 12;
constexpr std::size_t kChunkHeaderBytes = 8;

std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Compares exactly four bytes; each caller keeps at + 4 inside the buffer.
bool id_is(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view id) {
  return std::memcmp(bytes.data() + at, id.data(), 4) == 0;
}

}  // namespace

std::expected<WavView, std::string> parse_wav(std::span<const std::uint8_t> wav) {
  if (wav.size() < kMinWavBytes) {
    return std::unexpected(std::string("WAV data too short"));
  }
  if (!id_is(wav, 0, "RIFF")) {
    return std::unexpected(std::string("Invalid WAV header"));
  }
  WavView view;
  view.sample_rate = read_u32_le(wav, kRateOffset);

  // 64-bit positions: a chunk size near 4 GiB must not wrap around.
  std::uint64_t pos = kFirstChunkOffset;
  for (;;) {
    // On every pass pos + 8 fits in the buffer: at the start 12 + 8 <= 44, and each advance is
    // checked below before it is taken.
    if (id_is(wav, static_cast<std::size_t>(pos), "data")) {
      break;
    }
    const std::uint64_t size = read_u32_le(wav, static_cast<std::size_t>(pos) + 4);
    // An odd-sized chunk body is followed by a pad byte, hence size % 2. Example: a 25-byte chunk
    // at pos 36 puts the next header at 36 + 8 + 25 + 1 = 70.
    const std::uint64_t next = pos + kChunkHeaderBytes + size + (size % 2);
    if (next + kChunkHeaderBytes > wav.size()) {
      return std::unexpected(std::string("Could not find data chunk in WAV"));
    }
    pos = next;
  }
  const std::uint64_t declared = read_u32_le(wav, static_cast<std::size_t>(pos) + 4);
  const std::uint64_t begin = pos + kChunkHeaderBytes;
  // A declared length past the input is cut at the input's end, so a truncated file still yields
  // the bytes it holds.
  const std::uint64_t end = std::min<std::uint64_t>(begin + declared, wav.size());
  view.data = wav.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  return view;
}

std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i]) |
                                                 (static_cast<std::uint16_t>(pcm[2 * i + 1]) << 8));
    // Example: bytes 0x00, 0x80 give -32768, which maps to about -1.00003; the clamp in
    // append_f32_as_pcm16 bounds it on the way back.
    out[i] = static_cast<float>(value) / 32767.0f;
  }
  return out;
}

void append_f32_as_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + samples.size() * 2);
  for (float s : samples) {
    // NaN compares false both ways; treat it as silence rather than let the cast misbehave.
    const float clamped = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    // Example: 0.5 scales to 16383.5 and rounds to 16384; -1.0 gives -32767, so -32768 is never
    // produced.
    const auto value = static_cast<std::int16_t>(std::round(clamped * 32767.0f));
    // Taking the value as unsigned bits lets the low and high bytes be split off in little-endian
    // order.
    const auto bits = static_cast<std::uint16_t>(value);
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  }
}

std::expected<std::vector<std::uint8_t>, std::string> extract_and_resample_pcm(std::span<const std::uint8_t> wav) {
  auto log = base::logger(base::kTargetTranscribe);
  auto parsed = parse_wav(wav);
  if (!parsed) {
    return std::unexpected(parsed.error());
  }
  const WavView& view = *parsed;
  log->info("PCM extracted: {} bytes, sample_rate={}", view.data.size(), view.sample_rate);

  // Equal rates skip the float round trip: the bytes are copied unchanged, including an odd
  // trailing byte.
  if (view.sample_rate == kServiceSampleRate) {
    return std::vector<std::uint8_t>(view.data.begin(), view.data.end());
  }
  // A rate of 0 would make the conversion ratio infinite.
  if (view.sample_rate == 0) {
    return std::unexpected(std::string("Invalid WAV sample rate: 0"));
  }

  const std::vector<float> samples = pcm16_to_f32(view.data);
  auto resampled = resample_to_service_rate(samples, view.sample_rate);
  if (!resampled) {
    return std::unexpected(resampled.error());
  }
  std::vector<std::uint8_t> out;
  append_f32_as_pcm16(*resampled, out);
  log->info("Resampled {}Hz → {}Hz: {} bytes → {} bytes", view.sample_rate, kServiceSampleRate,
            view.data.size(), out.size());
  return out;
}

}  // namespace velloquent::transcribe
