#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/NonCopyable.h"
#include "plat/Timer.h"
#include "plat/svc/Uuid.h"
#include "rtp/MediaFormat.h"
#include "rtp/RtcpReader.h"
#include "rtp/RtpPacketView.h"
#include "rtp/SdpMedia.h"
#include "rtp/Sender.h"

namespace io {
class Dgram;
}

namespace plat {
class Exception;
}

namespace rtp {

struct SdpSession;
class TrackHost;

// One RTP media stream of a peer connection: this side's SSRC, its media
// section and the RTCP that belongs to it (reports, NACK, FIR, pause and
// resume, BYE). Owned by the peer connection; carries one sender.
class Track : plat::NonCopyable, private plat::Timer::Callback {
 public:
  static constexpr int kindAudio = 0;
  static constexpr int kindVideo = 1;

  // Direction bits of flags(): this side sends, this side receives.
  static constexpr uint32_t flagSend = 2;
  static constexpr uint32_t flagReceive = 1;

  // Sending pause states.
  static constexpr uint32_t playing = 0;
  static constexpr uint32_t pausing = 1;
  static constexpr uint32_t paused = 2;

  // host: not owned; outlives the track. proto: the transport profile,
  // "RTP/AVPF". Throws plat::Exception for a kind other than kindAudio or
  // kindVideo.
  Track(TrackHost* host, int kind, const char* proto);
  // Deletes the sender and tells the host (trackRemoved).
  virtual ~Track();

  // kindAudio for "audio", kindVideo for "video", -1 otherwise.
  static int kindFromName(const char* name);

  const plat::Uuid& trackId() const { return trackId_; }
  int kind() const { return kind_; }
  // "audio" or "video".
  const char* kindName() const;
  const std::string& proto() const { return proto_; }
  // Empty until a remote media section names one.
  const std::string& mid() const { return mid_; }
  const std::string& cname() const { return cname_; }
  uint32_t ssrc() const { return ssrc_; }
  // The SSRC proposed for the next negotiation; 0 when none.
  uint32_t pendingSsrc() const { return pendingSsrc_; }
  // A cancelled local offer takes its proposal with it.
  void clearPendingSsrc() { pendingSsrc_ = 0; }
  uint32_t peerSsrc() const { return peerSsrc_; }
  // The SSRCs the remote description announces for this track's section.
  const std::vector<uint32_t>& peerSsrcs() const { return peerSsrcs_; }
  // The negotiated formats.
  const std::vector<MediaFormat>& formats() const { return formats_; }
  // The first negotiated format, or an empty one.
  const MediaFormat& format() const;
  // The formats of the last remote offer.
  const std::vector<MediaFormat>& receiveFormats() const { return receiveFormats_; }
  // The negotiated media section (this side's answer, or the peer's).
  const SdpMedia& description() const { return description_; }
  uint32_t flags() const { return flags_; }
  bool closed() const { return closed_; }
  // A closed track answers offers with a rejected section.
  void setClosed() { closed_ = true; }
  uint32_t pauseState() const { return pauseState_; }
  uint16_t pauseId() const { return pauseId_; }
  uint32_t pausedSeq() const { return pausedSeq_; }
  // Receiving side: the peer has said its stream is paused.
  bool peerPaused() const { return peerPaused_; }
  uint16_t requestId() const { return requestId_; }
  int debugLevel() const { return debugLevel_; }
  // What rtp::debugLog takes for this track and its sender.
  const int* debugObject() const { return &debugLevel_; }
  TrackHost* host() const { return host_; }

  Sender* sender() const { return snd.get(); }
  // Replaces the sender (null removes it) and asks for a negotiation with
  // a new SSRC; a paused stream plays again under a new pause ID.
  void setSender(std::unique_ptr<Sender> sender);

  // For the sender.
  // The largest RTP payload: the host's datagram size less the header.
  int maxPayload() const;
  const char* peerName() const;
  io::Dgram* dgram() const;
  // The sender has drained after a PAUSE: lastSeq is the extended sequence
  // number of its last packet.
  void completePause(uint32_t lastSeq);
  void requestRenegotiation(bool offerRequired);

  // One payload of the track's media, from a sender that packs none
  // itself; data is valid during the call. The base drops it.
  virtual void sendPayload(bool endOfFrame, int length, const uint8_t* data);
  // The largest payload such a sender may hand over.
  virtual int maxPayloadLen() const { return maxPayload(); }

  // Offer and answer, called by the peer connection.
  void addOfferMedia(SdpSession& session);
  void answerMedia(const SdpSession& remoteOffer, const SdpMedia& remoteMedia,
                   SdpSession& answer);
  void takeAnswerMedia(const SdpMedia& remoteMedia, const SdpSession& remoteAnswer);

  // RTCP and RTP from the peer, routed by the peer connection.
  // An SR, RR or XR whose sender is the track's peer.
  void handleReport(const RtcpReader::Packet& item);
  void handleNack(int count, const uint16_t* seqs);
  void handleFir(int count, const uint32_t* ssrcs);
  // A PAUSE or RESUME aimed at ssrc().
  void handlePauseResume(const RtcpReader::Packet& item);
  // A PAUSED or REFUSED the peer sent about its own stream.
  void handlePauseNotification(const RtcpReader::Packet& item);
  void handleResumeAck(uint16_t id);
  void rtpReceived(const RtpPacketView& packet);
  // The peer uses this side's SSRC.
  void ssrcCollision();

 protected:
  // Sets the negotiated formats directly, for tracks made without SDP.
  void setFormats(std::vector<MediaFormat> formats) { formats_ = std::move(formats); }
  // Sets the direction bits directly, likewise.
  void setFlags(uint32_t flags) { flags_ = flags; }

 private:
  // Reception statistics of the peer's stream.
  struct Reception {
    uint32_t highestSeq = 0;  // extended
    uint32_t jitter = 0;      // clock units, times 16
    bool haveSr = false;
    uint64_t lastSrNtp = 0;
    int64_t lastSrArrival = 0;
    bool haveRrt = false;
    uint64_t lastRrtNtp = 0;
    int64_t lastRrtArrival = 0;
    bool haveTransit = false;
    int64_t lastTransit = 0;
    int lastPayloadType = -1;
    bool started = false;
    uint32_t expectedSeq = 0;  // extended
    int32_t cumulativeLost = 0;
    uint32_t intervalLost = 0;
    uint32_t intervalExpected = 0;
  };

  bool handleTimeout(plat::Timer* timer) override;

  bool sending() const { return snd && (flags_ & flagSend); }
  void resetStatistics();
  void chooseSsrc();
  void avoidPeerSsrcs();
  void applyPendingSsrc();
  void restart();
  void addAttributes(SdpMedia& media) const;
  void addRtcpFbs(SdpMedia& media) const;
  void updateJitter(const RtpPacketView& packet, int64_t now);
  // Room for reports and BYE: the host's datagram size, at most 1500.
  int reportRoom() const;
  void sendSenderReport();
  void sendPaused();
  void sendRefused();
  void sendResumeAck(uint16_t id);
  void sendPauseResume();
  void sendBye(const char* reason);
  // Writes with write and sends; a failure ends this track's media.
  template <typename Write>
  void sendPacket(int room, const char* kind, Write write);
  void endMedia(const plat::Exception& e);

  int debugLevel_;  // first: rtp::debugLog reads it through debugObject()
  TrackHost* host_;  // not owned; owns this track
  plat::Uuid trackId_;
  int kind_;
  std::string proto_;
  std::string mid_;
  std::string cname_;
  uint32_t ssrc_ = 0;
  uint32_t pendingSsrc_ = 0;
  uint32_t peerSsrc_ = 0;
  Reception rx;
  SdpMedia description_;
  std::vector<MediaFormat> formats_;
  std::vector<uint32_t> peerSsrcs_;
  std::vector<MediaFormat> receiveFormats_;
  uint32_t flags_ = 0;
  bool closed_ = false;
  bool peerPaused_ = false;
  uint16_t requestId_ = 0;
  uint32_t pauseState_ = playing;
  uint16_t pauseId_;
  uint32_t pausedSeq_ = 0xFFFFFFFF;
  // Receiving side: the sequence number of the peer's PAUSED; apart from
  // pausedSeq_, which this side's own PAUSED repeats.
  uint32_t peerPausedSeq = 0;
  uint32_t packetsSinceReport = 0;
  plat::Timer reportTimer;
  plat::Timer ackTimer;
  plat::Timer pauseTimer;
  std::unique_ptr<Sender> snd;
  bool mediaEnded = false;  // an RTCP packet failed: this track sends no more
};

}  // namespace rtp
