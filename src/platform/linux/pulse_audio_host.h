// The audio devices on the PulseAudio client library (also served by PipeWire's pulse server): the
// server's default source and sink with their sample specs, record and playback streams on a threaded
// main loop. Each device opens its own connection, so a restarted server is found again next time.
#pragma once

#include <memory>

#include "platform/audio_device.h"

namespace velloquent::platform::linux_impl {

// A host that talks to the server named by PULSE_SERVER, or the user's default server.
std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace velloquent::platform::linux_impl
