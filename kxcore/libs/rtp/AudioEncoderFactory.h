#pragma once

#include <memory>

#include "rtp/AudioCodec.h"
#include "rtp/AudioEncoder.h"

namespace rtp {

// Makes the encoders of one audio codec. Lives as long as the process;
// createEncoder runs on packetizer threads.
class AudioEncoderFactory : public AudioCodecFactory {
 public:
  // cb: not owned; outlives the encoder. format: one this codec matched;
  // capture: a valid capture format.
  virtual std::unique_ptr<AudioEncoder> createEncoder(AudioEncoder::Callback& cb,
                                                      const MediaFormat& format,
                                                      const aud::AudioFormat& capture) const = 0;
};

}  // namespace rtp
