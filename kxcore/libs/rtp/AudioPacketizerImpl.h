#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aud/AudioCaptureRetryer.h"
#include "aud/AudioFormat.h"
#include "aud/AudioSource.h"
#include "rtp/AudioEncoder.h"
#include "rtp/AudioPacketizer.h"
#include "rtp/MediaFormat.h"

namespace rtp {

// The audio packetizer that works on the thread that made it, which needs
// an event loop: the capture's timers and callbacks run there. Packets go
// to the owner once per captured block.
class AudioPacketizerImpl : public AudioPacketizer,
                            private aud::AudioCaptureCallback,
                            private AudioEncoder::Callback {
 public:
  // callback, source: not owned; outlive this. peerAddress names the
  // capture stream. The capture starts paused; the callback has been told
  // the capture format (formatChanged) before the constructor returns.
  AudioPacketizerImpl(AudioPacketizer::Callback& callback, aud::AudioSource& source,
                      int maxPayload, const char* peerAddress);
  ~AudioPacketizerImpl() override;

  void pauseCapture(bool paused) override;
  void updateDesc(uint32_t ssrc) override;
  void setMediaFormat(const MediaFormat& format) override;
  void setMaxPayload(int bytes) override;
  void setLossRate(float rate) override;
  const aud::AudioFormat& getFormat() override { return captureFormat_; }

  // Packets dropped because they could not be handed on; for tests.
  uint64_t droppedPackets() const { return dropped_; }

 private:
  // aud::AudioCaptureCallback
  void formatChanged(const aud::AudioFormat& format) override;
  void captureData(const void* data, int frames, uint64_t captureTime) override;
  void captureFailed() override {}
  // AudioEncoder::Callback
  uint16_t packetReady(bool marker, uint64_t rtpTime, int size, const uint8_t* payload) override;

  void makeEncoder();
  void queueLimit();
  void end();

  AudioPacketizer::Callback& callback_;  // not owned
  RtpPacketList packets_;
  uint32_t nextSeq_ = 0;
  uint32_t tsOffset_;
  std::unique_ptr<AudioEncoder> encoder_;
  bool fadeInPending_ = true;
  std::vector<uint8_t> scratch_;
  int maxPayload_;
  float lossRate_ = 0;
  uint32_t ssrc_ = 0;
  MediaFormat mediaFormat_{-1, -1, {}, {}, {}};
  aud::AudioFormat captureFormat_;  // all zero until the capture reports one
  uint64_t dropped_ = 0;
  bool overflowLogged_ = false;
  // A packet could not be queued: this packetizer's audio has ended.
  bool ended_ = false;
  std::string failure_;
  // Last: it reports the format while it is constructed.
  aud::AudioCaptureRetryer retryer_;
};

}  // namespace rtp
