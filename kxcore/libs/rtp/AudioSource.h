#pragma once

namespace rtp {

// The sound behind an audio track; its operations belong to the audio
// subsystem.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
};

}  // namespace rtp
