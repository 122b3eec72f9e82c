#pragma once

namespace rtp {

class Track;

// What a peer connection needs of its owner (the generation-6 protocol).
class RtpPeerConnectionCallback {
 public:
  // The remote offer holds track (owned by the peer connection), accepted;
  // the owner may give it a sender now.
  virtual void remoteOfferReceived(Track* track) = 0;
  // track is about to be deleted.
  virtual void trackRemoved(Track* track) = 0;
  // The peer connection wants to renegotiate with this offer.
  virtual void sendOffer(const char* sdp) = 0;
  // The peer's stream on track was renegotiated or changed its SSRC.
  virtual void remoteStreamChanged(Track*) {}
  virtual ~RtpPeerConnectionCallback() = default;
};

}  // namespace rtp
