#pragma once

#include <memory>
#include <string>

#include "io/Dgram.h"
#include "plat/NonCopyable.h"
#include "plat/SharedPtr.h"

namespace rtp {

class RtpPeerConnectionCallback;

// The media session of one connection, negotiated with SDP offers and
// answers. The implementation comes from a process-wide factory. SDP errors
// raise plat::Exception.
class RtpPeerConnection : plat::NonCopyable {
 public:
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual std::unique_ptr<RtpPeerConnection> create(RtpPeerConnectionCallback* cb,
                                                      const plat::SharedPtr<io::Dgram>& media,
                                                      const char* peerAddress) = 0;
  };

  // cb: not owned, outlives the result. Throws plat::Exception when no
  // factory is installed.
  static std::unique_ptr<RtpPeerConnection> create(RtpPeerConnectionCallback* cb,
                                                   const plat::SharedPtr<io::Dgram>& media,
                                                   const char* peerAddress);
  // factory: not owned, outlives its use; null uninstalls. Returns the one
  // it replaces.
  static Factory* setFactory(Factory* factory);

  virtual ~RtpPeerConnection() = default;

  // Accepts the remote offer; calls the callback's remoteOfferReceived for
  // each accepted track. answer: an answer is to be produced.
  virtual void handleRemoteOffer(const char* sdp, bool answer) = 0;
  virtual std::string takeLocalAnswer(bool provisional) = 0;
  virtual void handleRemoteAnswer(const char* sdp, bool provisional) = 0;
  // A new media channel replaces the current one.
  virtual void setMediaChannel(const plat::SharedPtr<io::Dgram>& media) = 0;
};

}  // namespace rtp
