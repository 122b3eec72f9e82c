#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/Dgram.h"
#include "plat/CircularVector.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"
#include "rtp/RtpPeerConnection.h"
#include "rtp/TrackHost.h"

namespace rtp {

struct SdpSession;
class Track;

// The RTP media session of one generation-6 connection: SDP offer and
// answer, one Track per negotiated media section, and every RTP and RTCP
// datagram of the connection on one endpoint, told apart by the second
// byte and routed by SSRC. Datagrams from an SSRC not known yet wait up to
// 2 s for a negotiation that maps it. Runs on the connection's thread.
class RtpPeerConnectionImpl : public RtpPeerConnection,
                              public TrackHost,
                              public io::DgramHandler,
                              private plat::Timer::Callback {
 public:
  enum class SdpPending { OFFER, ANY, NONE };
  enum State { STABLE, REMOTE_OFFER, LOCAL_PRANSWER, LOCAL_OFFER, REMOTE_PRANSWER };

  // Most datagrams kept waiting for their SSRC, and the largest kept.
  static constexpr size_t kMaxQueued = 128;
  static constexpr int kMaxQueuedSize = 1500;
  static constexpr int kQueueWaitMs = 2000;

  // cb: not owned, outlives this.
  RtpPeerConnectionImpl(RtpPeerConnectionCallback* cb, const plat::SharedPtr<io::Dgram>& media,
                        const char* peerName);
  ~RtpPeerConnectionImpl() override;

  bool handleRemoteOffer(const char* sdp, bool yieldOnGlare) override;
  std::string takeLocalAnswer(bool provisional) override;
  void handleRemoteAnswer(const char* sdp, bool provisional) override;
  void setMediaChannel(const plat::SharedPtr<io::Dgram>& media) override;
  // The offer the negotiation timer sends.
  std::string takeLocalOffer();

  RtpPeerConnectionCallback* callback() const { return cb; }
  int debugLevel() const { return debugLevel_; }

  // TrackHost
  io::Dgram* dgram() override { return dgram_.get(); }
  const char* peerName() override { return peerName_.c_str(); }
  int maxDatagramSize() override;
  uint32_t newSsrc(const uint32_t* avoid, size_t count) override;
  void requestNegotiation(bool offerRequired) override;
  // Send errors are logged once per distinct text, never raised.
  void sendRtcp(int length, const uint8_t* bytes, const char* kind) override;
  void remoteOfferReceived(Track* track) override;
  void trackRemoved(Track* track) override;
  void remoteStreamChanged(Track* track) override;
  // A MID (letters and digits) that no track has and avoid does not list.
  std::string newMid(const std::vector<std::string>& avoid);

  void dgramReadable(io::Dgram* dgram) override;

  State state() const { return state_; }
  SdpPending sdpPending() const { return sdpPending_; }
  static const char* stateName(int state);
  const std::vector<plat::SharedPtr<Track>>& tracks() const { return tracks_; }
  // The track receiving from / sending with ssrc, or null.
  Track* remoteTrack(uint32_t ssrc) const;
  Track* localTrack(uint32_t ssrc) const;
  size_t queued() const { return queue.size(); }
  bool negotiationDue() const { return negotiationTimer.isRunning(); }
  // The descriptions as they stand; null when absent.
  const SdpSession* currentLocal() const { return currentLocal_.get(); }
  const SdpSession* currentRemote() const { return currentRemote_.get(); }
  const SdpSession* pendingLocal() const { return pendingLocal_.get(); }
  const SdpSession* pendingRemote() const { return pendingRemote_.get(); }

 private:
  struct QueuedPacket {
    int length = 0;
    uint8_t bytes[kMaxQueuedSize];
  };

  bool handleTimeout(plat::Timer* timer) override;
  // Raises plat::Exception with the state text unless the state is
  // expected (or alternative, when not -1).
  void stateOk(const char* op, int expected, int alternative) const;
  // Routes one datagram; false when an SSRC in it is unknown.
  bool route(int length, const uint8_t* bytes);
  bool handleRtp(int length, const uint8_t* bytes);
  bool handleRtcp(int length, const uint8_t* bytes);
  void queuePacket(int length, const uint8_t* bytes);
  void flushQueue();
  std::unique_ptr<SdpSession> createOffer();
  std::unique_ptr<SdpSession> createAnswer(const SdpSession& offer);
  void applyAnswer(const SdpSession& answer, const SdpSession& offer);
  void setTracks(std::vector<plat::SharedPtr<Track>> list);
  plat::SharedPtr<Track> findTrackByMid(const char* mid) const;
  plat::SharedPtr<Track> findTrackById(const std::array<uint8_t, 16>& id) const;
  bool ssrcInUse(uint32_t ssrc) const;

  RtpPeerConnectionCallback* cb;  // not owned
  plat::SharedPtr<io::Dgram> dgram_;
  std::string peerName_;
  int payloadCache = -1;
  SdpPending sdpPending_ = SdpPending::NONE;
  State state_ = STABLE;
  plat::Timer negotiationTimer;
  std::vector<plat::SharedPtr<Track>> tracks_;
  std::map<uint32_t, plat::SharedPtr<Track>> remoteSsrcs;
  std::map<uint32_t, plat::SharedPtr<Track>> localSsrcs;
  std::string lastRtcpError;
  int debugLevel_;
  std::unique_ptr<SdpSession> currentLocal_, currentRemote_, pendingLocal_, pendingRemote_;
  plat::CircularVector<std::unique_ptr<QueuedPacket>> queue;
  std::vector<std::unique_ptr<QueuedPacket>> spare;  // emptied buffers for reuse
  plat::Timer queueTimer;
  bool replayQueue = false;
};

}  // namespace rtp
