#include "rfb/SProtoV6.h"

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriterV6.h"
#include "rfbenc/encoderRegistry.h"
#include "rtp/AudioSender.h"
#include "rtp/Track.h"
#include "rtp/VideoSender.h"

namespace rfb {

namespace {

plat::LogSrc vlog("SProtoV6");

// Resets a flag when the scope ends, exceptions included.
class FlagRestorer {
 public:
  FlagRestorer(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagRestorer() { flag_ = saved_; }
  FlagRestorer(const FlagRestorer&) = delete;
  FlagRestorer& operator=(const FlagRestorer&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

}  // namespace

SProtoV6::SProtoV6(SConnection& conn_) : SProtoV6NoRtp(conn_), encoderFactory(this) {}

SProtoV6::~SProtoV6() {
  // Without closing() first the connection (and its video source) may be
  // gone already: a closed track's sender leaves the source alone.
  if (videoTrack) {
    videoTrack->setClosed();
    videoTrack->setSender(nullptr);
  }
  if (audioTrack) audioTrack->setSender(nullptr);
  peerConnection.reset();
  sdpReader.reset();
}

plat::String SProtoV6::readSdp() {
  return sdpReader.readString32(*is, SMsgWriterV6::kMaxSdpLength, false);
}

bool SProtoV6::readInitData() {
  if (!sdpReader.busy()) shared = is->readU8() != 0;
  plat::String offer = readSdp();
  if (offer.isNull()) return false;
  dropPeerConnection();
  plat::String peerAddress = conn->getIo() ? conn->getIo()->peerAddress() : plat::String();
  peerConnection = rtp::RtpPeerConnection::create(this, conn->mediaDgram, peerAddress.get());
  {
    // The peer connection reports the offer's tracks while it takes the
    // offer; they are the ones ServerInit answers, so they get senders.
    FlagRestorer during(answering, true);
    peerConnection->handleRemoteOffer(offer.str(), true);
  }
  setStep(nullptr);
  conn->clientInit(shared);
  return true;
}

void SProtoV6::writeServerInit() {
  // A connection transferred before ServerInit brought no media session.
  if (!peerConnection) throw plat::Exception("no media session to answer");
  videoPF = conn->clientPF;
  std::string answer;
  {
    FlagRestorer during(answering, true);
    answer = peerConnection->takeLocalAnswer(false);
  }
  writerV6().writeServerInitV6(answer.c_str(), false);
}

bool SProtoV6::readReInitData() {
  if (!sdpReader.busy()) {
    isOffer = is->readU8() != 0;
    provisional = isOffer ? false : is->readU8() != 0;
  }
  plat::String sdp = readSdp();
  if (sdp.isNull()) return false;
  // A transferred connection has no media session to renegotiate.
  if (!peerConnection) throw plat::ProtocolError("no media session");
  if (isOffer) {
    // Tracks new in this offer (a replaced or renegotiated one) get their
    // senders as those of ClientInit do.
    std::string answer;
    {
      FlagRestorer during(answering, true);
      peerConnection->handleRemoteOffer(sdp.str(), true);
      answer = peerConnection->takeLocalAnswer(false);
    }
    writerV6().writeMediaDescription(false, answer.c_str(), false);
  } else {
    peerConnection->handleRemoteAnswer(sdp.str(), provisional);
  }
  setStep(nullptr);
  return true;
}

void SProtoV6::sendOffer(const char* sdp) {
  writerV6().writeMediaDescription(true, sdp, false);
}

void SProtoV6::remoteOfferReceived(rtp::Track* track) {
  vlog.status("Remote offer received for %s media stream", track->kindName());
  if (track->sender() || !answering) return;
  if (track->kind() == rtp::Track::kindVideo && !videoTrack) {
    videoTrack = track;
    setUpVideoSender();
  } else if (track->kind() == rtp::Track::kindAudio && !audioTrack) {
    audioTrack = track;
    setUpAudioSender();
  }
}

void SProtoV6::trackRemoved(rtp::Track* track) {
  if (track == videoTrack) {
    videoTrack = nullptr;
    videoSource = nullptr;
  }
  if (track == audioTrack) {
    audioTrack = nullptr;
    audioSource = nullptr;
  }
}

void SProtoV6::setUpVideoSender() {
  SConnCallback* cb = conn->getSCallback();
  videoSource = cb ? cb->videoSource() : nullptr;
  videoTrack->setSender(
      videoSource ? std::make_unique<rtp::VideoSender>(videoTrack, videoSource, &encoderFactory)
                  : nullptr);
}

void SProtoV6::setUpAudioSender() {
  SConnCallback* cb = conn->getSCallback();
  audioSource = cb ? cb->audioSource() : nullptr;
  audioTrack->setSender(audioSource ? std::make_unique<rtp::AudioSender>(audioTrack, audioSource)
                                    : nullptr);
}

void SProtoV6::refreshMedia() {
  SConnCallback* cb = conn->getSCallback();
  if (!cb) return;
  if (videoTrack && cb->videoSource() != videoSource) setUpVideoSender();
  if (audioTrack && cb->audioSource() != audioSource) setUpAudioSender();
}

void SProtoV6::writeSetColourMapEntries(int first, int count, const ColourMap&) {
  if (!videoTrack) return;
  if (auto* sender = dynamic_cast<rtp::VideoSender*>(videoTrack->sender()))
    sender->colourMapChanged(first, count);
}

void SProtoV6::transportAvailable() {
  if (peerConnection) peerConnection->setMediaChannel(conn->mediaDgram);
}

void SProtoV6::dropPeerConnection() {
  // The tracks and their senders belong to the peer connection.
  peerConnection.reset();
  videoTrack = nullptr;
  audioTrack = nullptr;
  videoSource = nullptr;
  audioSource = nullptr;
}

void SProtoV6::closing() {
  dropPeerConnection();
}

std::vector<int> SProtoV6::supportedEncodings() {
  std::span<const int> registered = registeredEncodings();
  return std::vector<int>(registered.begin(), registered.end());
}

Rect SProtoV6::videoRect() {
  return conn->viewRect;
}

int SProtoV6::videoPreferredEncoding() {
  SConnCallback* cb = conn->getSCallback();
  if (!cb) return -1;
  std::span<const int> registered = registeredEncodings();
  return cb->preferredEncoding(*conn, int(registered.size()), registered.data());
}

SProtoV6Factory& SProtoV6Factory::instance() {
  static SProtoV6Factory factory;
  return factory;
}

SProto* SProtoV6Factory::create(SConnection& conn) {
  return new SProtoV6(conn);
}

}  // namespace rfb
