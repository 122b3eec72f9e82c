#pragma once

namespace rtp {

// Makes the encoders of one audio codec; its operations belong to the audio
// subsystem.
class AudioEncoderFactory {
 public:
  virtual ~AudioEncoderFactory() = default;
};

}  // namespace rtp
