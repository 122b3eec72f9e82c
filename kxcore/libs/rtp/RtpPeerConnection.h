#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/Dgram.h"
#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"

namespace rtp {

class RtpPeerConnectionCallback;
class Track;

// The media session of one connection, negotiated with SDP offers and
// answers. The protocol gets it from a process-wide factory: the one
// installed (tests install theirs), else the RTP implementation
// (RtpPeerConnectionImpl). SDP errors raise plat::Exception.
class RtpPeerConnection : plat::NonCopyable {
 public:
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual std::unique_ptr<RtpPeerConnection> create(RtpPeerConnectionCallback* cb,
                                                      const plat::SharedPtr<io::Dgram>& media,
                                                      const char* peerAddress) = 0;
  };

  // cb: not owned, outlives the result.
  static std::unique_ptr<RtpPeerConnection> create(RtpPeerConnectionCallback* cb,
                                                   const plat::SharedPtr<io::Dgram>& media,
                                                   const char* peerAddress);
  // factory: not owned, outlives its use; null goes back to the RTP
  // implementation. Returns the one it replaces.
  static Factory* setFactory(Factory* factory);

  virtual ~RtpPeerConnection() = default;

  // What the protocol drives.

  // Takes the remote offer; false when it was ignored (crossed with an
  // offer of ours and yieldOnGlare false). Tracks report to the callback's
  // remoteOfferReceived while the answer is built.
  virtual bool handleRemoteOffer(const char* sdp, bool yieldOnGlare) = 0;
  virtual std::string takeLocalAnswer(bool provisional) = 0;
  virtual void handleRemoteAnswer(const char* sdp, bool provisional) = 0;
  // A new media channel replaces the current one.
  virtual void setMediaChannel(const plat::SharedPtr<io::Dgram>& media) = 0;

  // What the tracks use of their connection.

  virtual RtpPeerConnectionCallback* callback() const = 0;
  // The media channel (may be null); RTP goes out on it.
  virtual io::Dgram* dgram() const = 0;
  virtual const char* peerName() const = 0;
  // _RtpLogging when the connection was made.
  virtual int debugLevel() const { return 0; }
  // A fresh SSRC (1 to 0xFFFFFFFE) that no track uses or proposes, no peer
  // SSRC is, and avoid does not list.
  virtual uint32_t newSsrc(const uint32_t* avoid, size_t count) = 0;
  // A track has a change to negotiate; offerRequired: only an offer of
  // this side can carry it.
  virtual void requestNegotiation(bool offerRequired) = 0;
  // The largest datagram RTP and RTCP may use now.
  virtual int maxDatagramSize() = 0;
  // One RTCP datagram; kind names it in the log. Send errors are logged,
  // never raised.
  virtual void sendRtcp(int length, const uint8_t* bytes, const char* kind) = 0;
};

}  // namespace rtp
