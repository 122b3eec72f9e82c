#pragma once

#include <cstddef>
#include <cstdint>

namespace io {
class Dgram;
}

namespace rtp {

class Track;

// What a track needs of the peer connection that owns it.
class TrackHost {
 public:
  virtual ~TrackHost() = default;

  // The endpoint that carries RTP and RTCP; null while there is none.
  virtual io::Dgram* dgram() = 0;
  // The name of the peer.
  virtual const char* peerName() = 0;
  // The largest datagram RTP and RTCP may use.
  virtual int maxDatagramSize() = 0;
  // A fresh SSRC, neither 0 nor 0xFFFFFFFF, not in use on the connection
  // and not among the count SSRCs of avoid.
  virtual uint32_t newSsrc(const uint32_t* avoid, size_t count) = 0;
  // A change waits for the next negotiation; offerRequired: only an offer
  // of this side can carry it.
  virtual void requestNegotiation(bool offerRequired) = 0;
  // Sends one RTCP datagram; kind labels it in the log ("SR", "BYE" ...).
  // May raise plat::Exception.
  virtual void sendRtcp(int length, const uint8_t* bytes, const char* kind) = 0;

  // Passed on to the connection's callback.
  virtual void remoteOfferReceived(Track* track) = 0;
  virtual void trackRemoved(Track* track) = 0;
  virtual void remoteStreamChanged(Track* track) = 0;
};

}  // namespace rtp
