#pragma once

#include <memory>
#include <vector>

#include "rdr/ByteReader.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/SProtoV6NoRtp.h"
#include "rfb/VideoEncoderFactoryRfb.h"
#include "rtp/RtpPeerConnection.h"
#include "rtp/RtpPeerConnectionCallback.h"

namespace aud {
class AudioSource;
}
namespace rtp {
class Track;
class VideoSource;
}  // namespace rtp

namespace rfb {

// Generation 6 with its media: ClientInit carries the viewer's SDP offer,
// ServerInit the answer, and message 25 renegotiates in either direction.
// The picture and the sound travel over the connection's media channel as
// RTP tracks of the peer connection, fed by the sources the connection's
// owner hands out.
class SProtoV6 : public SProtoV6NoRtp,
                 public rtp::RtpPeerConnectionCallback,
                 public VideoEncoderFactoryRfb::Callback {
 public:
  explicit SProtoV6(SConnection& conn);
  ~SProtoV6() override;

  // ClientInit: the shared flag and the offer; makes the peer connection.
  bool readInitData() override;
  // ServerInit with the answer to the viewer's offer.
  void writeServerInit() override;
  // Message 25 from the viewer: an offer (answered at once) or an answer.
  bool readReInitData() override;
  // Tells the video sender which colour-map entries changed.
  void writeSetColourMapEntries(int first, int count, const ColourMap& map) override;
  // Follows the owner's sources when they changed.
  void refreshMedia() override;
  // Hands the new media channel to the peer connection.
  void transportAvailable() override;
  // Tears the media down.
  void closing() override;

  // VideoEncoderFactoryRfb::Callback
  std::vector<int> supportedEncodings() override;
  PixelFormat videoPixelFormat() override { return videoPF; }
  Rect videoRect() override;
  int videoPreferredEncoding() override;

  // rtp::RtpPeerConnectionCallback
  void remoteOfferReceived(rtp::Track* track) override;
  void trackRemoved(rtp::Track* track) override;
  void sendOffer(const char* sdp) override;

  rtp::RtpPeerConnection* peer() const { return peerConnection.get(); }
  rtp::Track* video() const { return videoTrack; }
  rtp::Track* audio() const { return audioTrack; }

 private:
  // The SDP text of the message being read; null until complete.
  plat::String readSdp();
  void setUpVideoSender();
  void setUpAudioSender();
  void dropPeerConnection();

  PixelFormat videoPF;
  rdr::ByteReader sdpReader;
  bool shared = false;
  bool isOffer = false;
  bool provisional = false;
  bool answering = false;
  rtp::Track* videoTrack = nullptr;         // not owned: the peer connection's
  rtp::Track* audioTrack = nullptr;         // not owned: the peer connection's
  rtp::VideoSource* videoSource = nullptr;  // not owned: the owner's
  aud::AudioSource* audioSource = nullptr;  // not owned: the owner's
  VideoEncoderFactoryRfb encoderFactory;
  std::unique_ptr<rtp::RtpPeerConnection> peerConnection;
};

// The full generation 6, registered under major 6 while that generation is
// switched on; offered as its base is.
class SProtoV6Factory : public SProtoV6NoRtpFactory {
 public:
  static SProtoV6Factory& instance();
  SProto* create(SConnection& conn) override;
};

}  // namespace rfb
