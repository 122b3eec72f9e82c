#pragma once

#include <memory>

#include "aud/AudioSource.h"

namespace aud {

// A capture from the PulseAudio sound server, living entirely on the thread
// that made it. Raises plat::Exception when it cannot start.
class AudioCapturePulse : public AudioCapture {
 public:
  AudioCapturePulse(const PulseCaptureSettings& settings, AudioCaptureCallback& cb, int targetMs,
                    int maxMs, const char* streamName);
  ~AudioCapturePulse() override;

  void setPaused(bool paused) override;
};

}  // namespace aud
