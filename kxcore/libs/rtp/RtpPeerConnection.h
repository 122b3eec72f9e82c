#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/Dgram.h"
#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"

namespace rtp {

class RtpPeerConnectionCallback;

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

  // Takes the remote offer; false when it was ignored (crossed with an
  // offer of ours and yieldOnGlare false). Tracks report to the callback's
  // remoteOfferReceived while the answer is built.
  virtual bool handleRemoteOffer(const char* sdp, bool yieldOnGlare) = 0;
  virtual std::string takeLocalAnswer(bool provisional) = 0;
  virtual void handleRemoteAnswer(const char* sdp, bool provisional) = 0;
  // A new media channel replaces the current one.
  virtual void setMediaChannel(const plat::SharedPtr<io::Dgram>& media) = 0;
};

}  // namespace rtp
