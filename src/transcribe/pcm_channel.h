// The PCM stream from the recorder to a streaming session: 16 kHz mono 16-bit little-endian PCM
// chunks, without header, over the recorder's own unbounded channel (a send never blocks, so the
// capture thread never waits for the network; it fails once the session has gone). The recorder
// keeps the sending end for the take and drops it when the recording stops, which ends the stream.
// The session puts its own bounded queue (bounded_channel.h) behind it.
#pragma once

#include <utility>

#include "audio/capture.h"
#include "audio/channel.h"

namespace velloquent::transcribe {

using PcmChunk = audio::PcmMessage;
using PcmSender = audio::PcmSender;
using PcmReceiver = audio::PcmReceiver;

inline std::pair<PcmSender, PcmReceiver> make_pcm_channel() { return audio::make_channel<PcmChunk>(); }

// Ends the stream from the sending side.
inline void close_pcm_stream(PcmSender& sender) { PcmSender ended = std::move(sender); }

}  // namespace velloquent::transcribe
