#pragma once

#include <cstdint>

#include "aud/AudioFormat.h"
#include "plat/NonCopyable.h"
#include "rtp/AudioCodec.h"

namespace rtp {

// Encodes captured blocks into RTP payloads for one negotiated format and
// one capture format. Made and used on its packetizer's thread.
class AudioEncoder : public AudioCodec, plat::NonCopyable {
 public:
  class Callback {
   public:
    // One finished payload, valid during the call; rtpTime at the format's
    // clock rate. Returns the RTP sequence number it was sent with.
    virtual uint16_t packetReady(bool marker, uint64_t rtpTime, int size,
                                 const uint8_t* payload) = 0;

   protected:
    ~Callback() = default;
  };

  // cb: not owned; outlives this. capture must pass isValid().
  AudioEncoder(Callback& cb, const MediaFormat& format, const aud::AudioFormat& capture)
      : AudioCodec(format), callback_(cb), capture_(capture) {}

  // data: frames frames in the capture format; captureTime: the position of
  // the first frame at the capture rate (a jump is a discontinuity, which
  // resets the encoder's state); maxPayload: the largest payload to make.
  virtual void encode(const void* data, int frames, uint64_t captureTime, int maxPayload) = 0;
  // The fraction of packets the peer reports lost, 0.0 to 1.0.
  virtual void setLossRate(float rate) = 0;

  const aud::AudioFormat& captureFormat() const { return capture_; }

 protected:
  Callback& callback_;  // not owned
  aud::AudioFormat capture_;
};

}  // namespace rtp
