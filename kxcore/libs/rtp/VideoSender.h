#pragma once

#include <cstdint>
#include <memory>

#include "rtp/MediaFormat.h"
#include "rtp/TrackSender.h"
#include "rtp/VideoEncoder.h"
#include "rtp/VideoEncoderCallback.h"
#include "rtp/VideoSource.h"

namespace rtp {

class Track;
class VideoEncoderFactory;

// Sends a video source's frames on a track: asks the source for a frame,
// makes the encoder for the track's format on the first one, runs it over
// each frame and hands its payloads to the track, then asks for the next
// frame, so that a source which hands out frames as the desktop changes
// keeps them flowing.
class VideoSender : public TrackSender, public VideoEncoderCallback, public VideoSourceCallback {
 public:
  // track, source, factory: not owned; outlive this.
  VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory);
  // Withdraws a request still outstanding.
  ~VideoSender() override;

  // Colour-map entries first..last (inclusive) changed; they go with the
  // next frame.
  void colourMapChanged(int first, int last);
  // Asks the source for a frame now (withdrawing a request still waiting)
  // and sends what it hands out at once; false when it had nothing, and
  // then no request stays outstanding.
  bool sendFrame();

  Track* track() const { return track_; }
  VideoSource* source() const { return source_; }
  VideoEncoderFactory* factory() const { return factory_; }
  // Null until the first frame.
  VideoEncoder* encoder() const { return encoder_.get(); }
  // A request is outstanding.
  bool waiting() const { return waiting_; }
  uint64_t framesSent() const { return framesSent_; }

  // The factory's codec takes part in the offer and answer.
  void addOffer(SdpMedia& media, int& nextPayloadType) override;
  bool matchFormat(const MediaFormat& remoteFormat, MediaFormat& outFormat) override;

  void payloadReady(bool endOfFrame, void* context, int length, const uint8_t* data,
                    const rfb::Region& covered, bool hasCopy) override;
  // Encodes and sends the frame, then asks for the next one.
  void frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                    const rfb::UpdateInfo& info) override;

 private:
  // False when this sender was deleted during the call (the source's
  // connection closed and took the track with it).
  bool requestFrame();
  // Withdraws the request still outstanding, if any.
  void withdraw();
  MediaFormat encoderFormat() const;

  Track* track_;                  // not owned
  VideoSource* source_;           // not owned
  VideoEncoderFactory* factory_;  // not owned
  std::unique_ptr<VideoEncoder> encoder_;
  int mapFirst = 0, mapEnd = 0;  // pending colour-map change; empty when equal
  bool waiting_ = false;
  uint64_t framesSent_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rtp
