#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RtpTestTrack.h"
#include "rtp/MediaFormat.h"
#include "rtp/RtpPeerConnection.h"

namespace rtp {

class RtpPeerConnectionCallback;
class RtpTestPeerConnectionFactory;

// A peer connection for tests: reads the m=video / m=audio lines of an
// offer with their a=rtpmap and a=fmtp lines, makes one RtpTestTrack per
// accepted line (video: an "RFB/100000" format; audio: its first format),
// answers, and keeps what it was given.
class RtpTestPeerConnection : public RtpPeerConnection {
 public:
  // factory: may be null; else it lists this connection while it lives.
  RtpTestPeerConnection(RtpPeerConnectionCallback* cb, const plat::SharedPtr<io::Dgram>& media,
                        const char* peerAddress, RtpTestPeerConnectionFactory* factory);
  ~RtpTestPeerConnection() override;

  // Throws plat::Exception for a text without "v=0", a malformed m=,
  // a=rtpmap or a=fmtp line, or a track kind that changes.
  bool handleRemoteOffer(const char* sdp, bool yieldOnGlare) override;
  // One m= line per offered line, port 0 for the refused ones; an accepted
  // video track whose sender is an rtp::VideoSender gets the fmtp of that
  // sender's factory.
  std::string takeLocalAnswer(bool provisional) override;
  void handleRemoteAnswer(const char* sdp, bool provisional) override;
  void setMediaChannel(const plat::SharedPtr<io::Dgram>& media) override;

  // The accepted tracks (owned), in m-line order; null for refused lines.
  const std::vector<std::unique_ptr<RtpTestTrack>>& tracks() const { return tracks_; }
  // The first accepted track of the kind, or null.
  RtpTestTrack* track(int kind) const;
  // Sends frames on every video track with an rtp::VideoSender until the
  // sources have no more (RtpTestTrack::sendFrames); returns the frames sent.
  int sendFrames();
  // The peer side removes the track of m-line index (trackRemoved, then
  // the track is deleted).
  void removeTrack(size_t index);
  // Makes the callback send an offer.
  void offer(const char* sdp);

  RtpPeerConnectionCallback* callback() const { return cb; }
  const char* peerAddress() const { return peerAddress_.c_str(); }
  io::Dgram* media() const { return media_.get(); }
  std::vector<std::string> offers;   // handled remote offers
  std::vector<std::string> answers;  // handed-out local answers
  std::vector<std::string> remoteAnswers;
  int provisionalAnswersTaken = 0;
  int provisionalRemoteAnswers = 0;
  int mediaChannelsSet = 0;

 private:
  friend class RtpTestPeerConnectionFactory;
  struct Line {
    std::string media;  // "video", "audio", or another word (refused)
    std::vector<MediaFormat> formats;
  };

  RtpPeerConnectionCallback* cb;          // not owned
  RtpTestPeerConnectionFactory* factory;  // not owned; may be null
  plat::SharedPtr<io::Dgram> media_;
  std::string peerAddress_;
  std::vector<Line> lines;
  std::vector<std::unique_ptr<RtpTestTrack>> tracks_;
};

// Installs itself as the process-wide peer-connection factory while it
// lives (restoring the previous one after) and lists the connections it made.
class RtpTestPeerConnectionFactory : public RtpPeerConnection::Factory {
 public:
  RtpTestPeerConnectionFactory();
  ~RtpTestPeerConnectionFactory() override;

  std::unique_ptr<RtpPeerConnection> create(RtpPeerConnectionCallback* cb,
                                            const plat::SharedPtr<io::Dgram>& media,
                                            const char* peerAddress) override;

  // Connections alive now, oldest first (not owned).
  const std::vector<RtpTestPeerConnection*>& connections() const { return live; }
  // The newest live connection, or null.
  RtpTestPeerConnection* last() const { return live.empty() ? nullptr : live.back(); }
  int created = 0;

 private:
  friend class RtpTestPeerConnection;
  RtpPeerConnection::Factory* previous;  // not owned
  std::vector<RtpTestPeerConnection*> live;
};

}  // namespace rtp
