#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rfb/ManagedColourMap.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/TransPixelBuffer.h"
#include "rtp/MediaFormat.h"
#include "rtp/VideoEncoderCallback.h"
#include "rtp/VideoPacketiser.h"

namespace rtp {

// Copies a frame out of the desktop, runs the encoder over the copy and
// wraps each payload in an RTP header. The subclass says where the encoder
// runs and how packets and errors reach the callback.
class VideoPacketiserBase : public VideoPacketiser, public VideoEncoderCallback {
 public:
  VideoPacketiserBase();
  ~VideoPacketiserBase() override;

  VideoEncoder* setupEncoder(const MediaFormat& format, VideoEncoderFactory& factory) override;
  void alignRegion(rfb::Region& r, const rfb::Rect& rect) override;
  void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) override;

  // Copies the job's changed and copied rectangles and starts the encoder
  // on the copy; a refusal of the encoder ends the frame with an error.
  virtual void startFrame(const VideoFrameJob& job, uint32_t ssrc);
  // Appends one packet of header and payload (length bytes) to pending.
  virtual void addPacket(const rfb::Region& region, uint32_t extSeq, uint32_t timestamp,
                         uint16_t frame, bool copyRect, bool marker, int length,
                         const uint8_t* data, uint32_t ssrc);
  // The frame failed; the packets of it already built stay in pending.
  virtual void setError(const std::string& text) = 0;

  void payloadReady(bool marker, void* context, int length, const uint8_t* data,
                    const rfb::Region& region, bool copyRect) override;

  // Runs one encoder step; true when the frame is over (finished or failed).
  bool encodeStep();

  // The RTP timestamp of a capture time (100 ns units) at clockRate, exact
  // over any span: the naive captureTime / (10^7 / clockRate) drifts.
  static uint32_t rtpTimestamp(uint32_t base, int64_t captureTime, int clockRate);

 protected:
  // Hooks around the state a packetising thread shares with its owner.
  virtual void lockState() {}
  virtual void unlockState() {}
  class StateLock {
   public:
    explicit StateLock(VideoPacketiserBase& b) : b(b) { b.lockState(); }
    ~StateLock() { b.unlockState(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

   private:
    VideoPacketiserBase& b;
  };

  // Ends the frame with text once: later payloads of it are dropped and the
  // frame number moves on.
  void failFrame(const std::string& text);

  std::unique_ptr<VideoEncoder> encoder;
  MediaFormat encoderFormat;  // what encoder was made for
  rfb::ManagedColourMap colourMap;
  rfb::ManagedPixelBuffer frame;
  rfb::TransPixelBuffer translator;
  uint32_t ssrc = 0;
  uint64_t pixels = 0, rawBytes = 0, encodedBytes = 0;  // of the last frame
  uint32_t nextSeq = 0;
  uint16_t frameNumber = 0;
  uint32_t timestampBase;
  bool packetising = false;  // an encoder step is running
  bool frameFailed = false;
  int64_t captureTime = 0;  // of the frame being encoded
  std::vector<VideoPacket> pending;  // built and not yet handed out
};

}  // namespace rtp
