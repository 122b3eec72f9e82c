#include "rtp/RtpPeerConnection.h"

#include "rtp/RtpPeerConnectionImpl.h"

namespace rtp {

namespace {

RtpPeerConnection::Factory* installedFactory = nullptr;  // not owned

}  // namespace

std::unique_ptr<RtpPeerConnection> RtpPeerConnection::create(
    RtpPeerConnectionCallback* cb, const plat::SharedPtr<io::Dgram>& media,
    const char* peerAddress) {
  if (installedFactory) return installedFactory->create(cb, media, peerAddress);
  return std::make_unique<RtpPeerConnectionImpl>(cb, media, peerAddress);
}

RtpPeerConnection::Factory* RtpPeerConnection::setFactory(Factory* factory) {
  Factory* previous = installedFactory;
  installedFactory = factory;
  return previous;
}

}  // namespace rtp
