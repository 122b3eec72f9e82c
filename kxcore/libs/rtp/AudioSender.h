#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtp/AudioPacketizer.h"
#include "rtp/MediaFormat.h"
#include "rtp/Sender.h"

namespace aud {
class AudioSource;
}

namespace rtp {

class Track;

// The sender of a generation-6 connection's audio track: it takes part in
// the SDP of the track through the audio codec registry, owns the
// packetizer that captures and encodes the source's sound, sends its
// packets on the connection's datagram endpoint and feeds the viewer's
// loss back to the encoder. Main thread only.
class AudioSender : public Sender, private AudioPacketizer::Callback {
 public:
  // The packetizer works on a thread of its own when "_AudioPacketizerType"
  // is "Threaded" (any case) and fewer than "_AudioPacketizerThreadsMax"
  // threaded senders exist; otherwise on this thread. track, source: not
  // owned; outlive this (the track owns the sender).
  AudioSender(Track* track, aud::AudioSource* source);
  ~AudioSender() override;

  Track* track() const { return track_; }
  aud::AudioSource* source() const { return source_; }
  AudioPacketizer* packetizer() const { return packetizer_.get(); }
  bool threaded() const { return threaded_; }
  bool sending() const { return sending_; }
  // A packet could not be queued: this connection's audio has ended.
  bool ended() const { return ended_; }
  const MediaFormat& format() const { return format_; }
  uint64_t packetsSent() const { return packetsSent_; }
  uint64_t bytesSent() const { return bytesSent_; }
  // Threaded packetizers alive in the process.
  static int threadedCount();

  // SenderOrReceiver
  void descriptionChanged() override;
  void pauseStateChanged() override;
  void addOffer(SdpMedia& media, int& nextPayloadType) override;
  void addAnswer(const MediaFormat& remote, SdpMedia& media, int& nextPayloadType) override;
  bool matchFormat(const MediaFormat& remote, MediaFormat& local) override;
  void selectFormats(const std::vector<MediaFormat>& remoteFormats,
                     std::vector<MediaFormat>& answerFormats,
                     std::vector<MediaFormat>& acceptedFormats) override;

  // Sender
  void ack(int64_t now, int64_t latency, uint32_t highestSeq, int32_t cumulativeLost) override;
  // Audio is never sent again.
  void nack(int, const uint16_t*) override {}
  void fullIntraRequest(int, const uint32_t*) override {}
  bool senderInfo(int& clockRate, uint32_t& packets, uint32_t& octets) override;

 private:
  // AudioPacketizer::Callback
  void formatChanged() override;
  int packetsReady(RtpPacketList& packets) override;
  void packetizerFailed(const char* message) override;

  void chooseFormat();
  void updateSending();
  bool sendPacket(const RtpPacket& packet);
  int payloadLimit() const;

  Track* track_;              // not owned; owns this
  aud::AudioSource* source_;  // not owned
  bool sending_ = false;
  uint32_t lastSeq_ = 0xFFFFFFFF;
  uint64_t packetsSent_ = 0;
  uint64_t bytesSent_ = 0;
  uint32_t ssrc_ = 0;
  uint64_t packetsForSsrc_ = 0;
  uint64_t bytesForSsrc_ = 0;
  uint32_t lastAckSeq_ = 0xFFFFFFFF;
  int32_t lastAckLost_ = 0;
  uint32_t ackPackets_ = 0;
  uint32_t ackLost_ = 0;
  int64_t lastLossReport_;
  std::string lastSendError_;
  MediaFormat format_{-1, -1, {}, {}, {}};
  bool goodMatch_ = false;
  bool constructed_ = false;
  bool threaded_ = false;
  bool ended_ = false;
  std::unique_ptr<AudioPacketizer> packetizer_;
};

}  // namespace rtp
