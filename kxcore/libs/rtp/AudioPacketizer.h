#pragma once

#include <cstdint>

#include "plat/NonCopyable.h"
#include "rtp/RtpPacket.h"

namespace aud {
struct AudioFormat;
}

namespace rtp {

struct MediaFormat;

// Turns a capture of an audio source into RTP packets for one viewer:
// capture, conversion, encoding, packetising. Made and used on its owner's
// thread.
class AudioPacketizer : plat::NonCopyable {
 public:
  // Implemented by the owner; called on the owner's thread.
  class Callback {
   public:
    // The capture format changed; getFormat() has the new one.
    virtual void formatChanged() = 0;
    // The packets made since the last call, oldest first; the packetizer
    // empties the list afterwards. Returns how many were sent.
    virtual int packetsReady(RtpPacketList& packets) = 0;
    // A packet could not be queued: the packetizer has stopped its capture
    // for good and makes no more packets.
    virtual void packetizerFailed(const char* message) = 0;

   protected:
    ~Callback() = default;
  };

  // At most this many packets wait for the owner; beyond it the oldest
  // are dropped. 200 packets are two seconds of 10 ms blocks.
  static constexpr size_t kMaxPendingPackets = 200;

  virtual ~AudioPacketizer() = default;

  virtual void pauseCapture(bool paused) = 0;
  // The SSRC the packets carry; nothing is encoded while it is 0.
  virtual void updateDesc(uint32_t ssrc) = 0;
  // The negotiated payload format; the encoder is made anew for it.
  virtual void setMediaFormat(const MediaFormat& format) = 0;
  // The largest payload an encoder may produce.
  virtual void setMaxPayload(int bytes) = 0;
  // The fraction of packets the viewer lost, 0 to 1.
  virtual void setLossRate(float rate) = 0;
  // The current capture format.
  virtual const aud::AudioFormat& getFormat() = 0;
};

// Appends to with the packets of from (emptied), or takes them over when
// to is empty, then drops the oldest of to beyond limit. Returns the number
// dropped.
size_t appendPackets(RtpPacketList& to, RtpPacketList& from, size_t limit);

}  // namespace rtp
