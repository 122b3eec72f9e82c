#include "aud/unix/AudioCapturePulse.h"

#include "plat/Exception.h"

namespace aud {

AudioCapturePulse::AudioCapturePulse(const PulseCaptureSettings&, AudioCaptureCallback&, int, int,
                                     const char*) {
  throw plat::Exception("PulseAudio capture is not available");
}

AudioCapturePulse::~AudioCapturePulse() = default;

void AudioCapturePulse::setPaused(bool) {}

}  // namespace aud
