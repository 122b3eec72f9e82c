#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/BbrCallback.h"
#include "io/BbrModel.h"
#include "io/RttEstimator.h"
#include "io/WindowedFilter.h"
#include "plat/CircularVector.h"
#include "plat/DeleteGuard.h"
#include "plat/Timer.h"
#include "rfb/Region.h"
#include "rtp/MediaFormat.h"
#include "rtp/Sender.h"
#include "rtp/VideoPacket.h"
#include "rtp/VideoPacketiser.h"
#include "rtp/VideoSource.h"

namespace rtp {

class Track;
class VideoEncoder;
class VideoEncoderFactory;

// Streams one connection's desktop as RTP video on its track. Frames are
// grabbed just in time (when the send queue would drain before the next
// frame could be ready), encoded and cut into packets by a packetiser, and
// paced out by a BBR model. Lost packets are never sent again: the area
// they covered is asked of the source again, and a loss that may have
// broken a copy brings a key frame forward. Key frames are spread over
// several frames, one horizontal slice each. Main thread only.
class VideoSender : public Sender,
                    public VideoSourceCallback,
                    public VideoPacketiser::Callback,
                    public plat::Timer::Callback {
 public:
  enum FrameState : uint32_t { ST_GRABBING = 0, ST_ENCODING = 1, ST_WAITING = 2 };

  // track, source, factory: not owned; outlive this (the track owns it).
  VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory);
  // Logs the session's figures and detaches from the source.
  ~VideoSender() override;

  // Sender
  void descriptionChanged() override;
  void pauseStateChanged() override;
  void addOffer(SdpMedia& media, int& nextPayloadType) override;
  bool matchFormat(const MediaFormat& remoteFormat, MediaFormat& outFormat) override;
  void ack(int64_t now, int64_t latency, uint32_t highestSeq, int32_t cumulativeLost) override;
  void nack(int count, const uint16_t* seqs) override;
  void fullIntraRequest(int count, const uint32_t* ssrcs) override;
  bool senderInfo(int& clockRate, uint32_t& packets, uint32_t& octets) override;

  // VideoSourceCallback
  void frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                    const rfb::UpdateInfo& info) override;
  // plat::Timer::Callback
  bool handleTimeout(plat::Timer* timer) override;
  // VideoPacketiser::Callback
  void packetsReady(std::vector<VideoPacket>& packets, uint32_t ssrc, bool last) override;
  void packetiseError(const std::string& text) override;

  // count colour-map entries from first changed; they go with the next frame.
  void colourMapChanged(int first, int count);

  Track* track() const { return track_; }
  VideoSource* source() const { return source_; }
  VideoEncoderFactory* factory() const { return factory_; }
  // The packetiser's encoder after a successful set-up, else null.
  VideoEncoder* encoder() const { return encoderReady ? encoder_ : nullptr; }
  FrameState state() const { return FrameState(state_); }
  bool active() const { return active_; }
  // A packet that could not be queued ended this connection's video.
  bool mediaEnded() const { return mediaEnded_; }
  // Whether the packetiser runs on a thread of its own.
  bool threaded() const { return threaded_; }
  int queuedBytes() const { return queue.queuedBytes; }
  size_t queuedPackets() const { return queue.txQueue.size(); }
  int inFlightBytes() const { return queue.inFlightBytes; }
  size_t inFlightPackets() const { return queue.inFlightPkts.size(); }
  size_t rtodPackets() const { return queue.rtodPkts.size(); }
  size_t possLostPackets() const { return queue.possLostPkts.size(); }
  uint32_t lastSentSeq() const { return lastSentSeq_; }
  uint64_t packetsSent() const { return packetsSent_; }
  uint32_t framesGrabbed() const { return framesGrabbed_; }
  const rfb::Region& keyRegion() const { return keyRegion_; }
  bool keyTimerRunning() const { return keyTimer.isRunning(); }
  bool rtoTimerRunning() const { return rtoTimer.isRunning(); }
  double rto() const { return queue.rtt.rto(); }
  io::BbrModel& model() { return queue.model; }

  // Threaded packetisers alive in the process.
  static int threadedPacketisers();

 private:
  // What the model and the NACK lookups know of a packet once it was sent.
  struct InFlight {
    rfb::Region region;
    uint8_t copyRect = 0;
    uint8_t lastOfFrame = 0;
    int32_t size = 0;
    uint16_t seq = 0;
    uint16_t frame = 0;
    io::BbrPacketState state;
  };

  // The send queue and the packets in flight, paced by the BBR model.
  class Queue : public io::BbrCallback {
   public:
    explicit Queue(VideoSender* owner);

    int sendPackets(int64_t now, int maxBytes) override;
    int payloadSize() override;
    int bytesInFlight() override { return inFlightBytes; }
    int bytesUnsent() override { return queuedBytes; }
    int bytesToRetransmit() override { return 0; }
    int packetsOutstanding() override { return int(inFlightPkts.size()); }
    void log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

    VideoSender* owner;  // not owned
    io::BbrModel model;
    plat::CircularVector<VideoPacket> txQueue;
    plat::CircularVector<InFlight> inFlightPkts;
    plat::CircularVector<InFlight> rtodPkts;
    plat::CircularVector<InFlight> possLostPkts;
    int32_t queuedBytes = 0;
    int32_t inFlightBytes = 0;
    int32_t avgPktSize = 0;
    int32_t recoveryCount = 0;
    int32_t copyRectPkts = 0;
    int32_t recoverySeq = 0;
    io::RttEstimator rtt;
    int16_t lastAckedFrame = -1;
    std::string lastSendError;  // empty: none logged yet
  };

  void updateSending();
  void maybeGrabFrame(int64_t now);
  int64_t estimatedDelay() const;
  void requestNextFrame(int64_t now);
  void startKeyFrame();
  void requestKeyFrameSlice();
  void scheduleKeyFrame(bool urgent);
  void keyTimeout();
  void setupEncoder();
  void enqueuePackets(std::vector<VideoPacket>& packets);
  void frameEncoded();
  void completePause();
  int bbrSendTxQueue(int64_t now, int allowedBytes);
  int rtoDelay(int64_t now) const;
  void rtoHit();
  void recordRto(int64_t now);
  void restartRtoTimer(int64_t now);
  bool processAck(int64_t now, int64_t latency, int newAcked, int newLost, int& delivered,
                  bool& newFrame, rfb::Region& repair);
  int popInFlightAndRtodPackets(int count, bool toPossLost, uint16_t& frame);
  void ackFrame(uint16_t frame, rfb::Region& region);
  void trimLostLists();
  void discardPackets();
  // Stops this connection's video for good: a packet broke the queue's
  // rules, which outside input may cause, so the process goes on.
  void endMedia(const char* why);
  MediaFormat encoderFormat() const;
  void logQueue(const char* where);
  void logInFlight(const char* where);

  Track* track_;                  // not owned
  VideoSource* source_;           // not owned
  VideoEncoderFactory* factory_;  // not owned
  const int* debugLevel;          // the track's
  std::unique_ptr<VideoPacketiser> packetiser;
  VideoEncoder* encoder_ = nullptr;  // the packetiser's
  uint32_t keyIntervalFrames;
  uint32_t keyRefreshPeriod;
  int64_t keyIntervalTime;
  int32_t colourMapFirst = 0, colourMapEnd = 0;
  int32_t framesSinceKey = 0;
  int64_t sessionStart, lastKeyTime;
  int64_t timeWaitingForChanges = 0, timeEncoding = 0, timeWaitingForSend = 0;
  int64_t lastStateChange;
  uint64_t pixelsEncoded = 0, rawBytes = 0, encodedBytes = 0;
  uint32_t ssrc_ = 0;
  uint32_t lastAckSeq = 0xFFFFFFFF;
  int32_t lastAckLoss = 0;
  int32_t nacked = 0;
  uint64_t packetsSent_ = 0, octetsSent = 0;
  bool active_ = false;
  bool encoderReady = false;
  bool pixelFormatSet = false;
  bool encoderNeedsRefresh = false;
  bool threaded_ = false;
  bool mediaEnded_ = false;
  uint32_t lastSentSeq_ = 0xFFFFFFFF;
  uint32_t state_ = ST_WAITING;
  bool lossWhileEncoding = false;
  rfb::Region keyRegion_;
  bool keyFrameDue = false;
  plat::Timer rtoTimer;
  plat::Timer keyTimer;
  Queue queue;
  uint16_t lastQueuedFrame = 0;
  uint16_t keyStartFrame = 0xFFFF;
  bool haveQueuedSeq = false;
  uint32_t lastQueuedSeq = 0;  // extSeq of the last packet queued
  int64_t grabTime = 0;
  uint32_t framesGrabbed_ = 0;
  // The largest grab-to-packets delay over the last 5 frames.
  io::WindowedMaxFilter<int64_t> delayFilter{5};
  // For callers whose callbacks may delete this object.
  plat::DeleteGuard deleteGuard;
};

}  // namespace rtp
