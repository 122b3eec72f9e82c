#pragma once

#include <memory>

#include "rtp/TrackSender.h"
#include "rtp/VideoEncoder.h"
#include "rtp/VideoEncoderCallback.h"

namespace rtp {

class Track;
class VideoEncoderFactory;
class VideoSource;

// Sends a video source's frames on a track: makes the encoder for the
// track's format on the first frame, runs it over each frame and hands its
// payloads to the track.
class VideoSender : public TrackSender, public VideoEncoderCallback {
 public:
  // track, source, factory: not owned; outlive this.
  VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory);
  ~VideoSender() override;

  // Colour-map entries first..last (inclusive) changed; they go with the
  // next frame.
  void colourMapChanged(int first, int last);
  // Encodes and sends the source's next frame; false when it has none.
  bool sendFrame();

  Track* track() const { return track_; }
  VideoSource* source() const { return source_; }
  VideoEncoderFactory* factory() const { return factory_; }
  // Null until the first frame.
  VideoEncoder* encoder() const { return encoder_.get(); }

  void payloadReady(bool endOfFrame, void* context, int length, const uint8_t* data,
                    const rfb::Region& covered, bool hasCopy) override;

 private:
  Track* track_;                  // not owned
  VideoSource* source_;           // not owned
  VideoEncoderFactory* factory_;  // not owned
  std::unique_ptr<VideoEncoder> encoder_;
  int mapFirst = 0, mapEnd = 0;  // pending colour-map change; empty when equal
};

}  // namespace rtp
