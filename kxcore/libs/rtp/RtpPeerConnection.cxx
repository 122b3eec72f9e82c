#include "rtp/RtpPeerConnection.h"

#include "plat/Exception.h"

namespace rtp {

namespace {

RtpPeerConnection::Factory* installedFactory = nullptr;  // not owned

}  // namespace

std::unique_ptr<RtpPeerConnection> RtpPeerConnection::create(
    RtpPeerConnectionCallback* cb, const plat::SharedPtr<io::Dgram>& media,
    const char* peerAddress) {
  if (!installedFactory) throw plat::Exception("no RTP peer connection implementation installed");
  return installedFactory->create(cb, media, peerAddress);
}

RtpPeerConnection::Factory* RtpPeerConnection::setFactory(Factory* factory) {
  Factory* previous = installedFactory;
  installedFactory = factory;
  return previous;
}

}  // namespace rtp
