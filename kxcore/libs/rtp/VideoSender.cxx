#include "rtp/VideoSender.h"

#include <algorithm>

#include "plat/Exception.h"
#include "rtp/Track.h"
#include "rtp/VideoEncoderFactory.h"
#include "rtp/VideoSource.h"

namespace rtp {

VideoSender::VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory)
    : track_(track), source_(source), factory_(factory) {}

VideoSender::~VideoSender() = default;

void VideoSender::colourMapChanged(int first, int last) {
  if (last < first) return;
  if (mapFirst == mapEnd) {
    mapFirst = first;
    mapEnd = last + 1;
  } else {
    mapFirst = std::min(mapFirst, first);
    mapEnd = std::max(mapEnd, last + 1);
  }
}

bool VideoSender::sendFrame() {
  VideoFrame f;
  if (!source_->nextFrame(f)) return false;
  if (!f.pb) throw plat::Exception("video source gave a frame without a pixel buffer");
  if (!f.nativePb) f.nativePb = f.pb;
  if (mapFirst < mapEnd) {
    if (f.mapFirst < f.mapEnd) {
      f.mapFirst = std::min(f.mapFirst, mapFirst);
      f.mapEnd = std::max(f.mapEnd, mapEnd);
    } else {
      f.mapFirst = mapFirst;
      f.mapEnd = mapEnd;
    }
    mapFirst = mapEnd = 0;
  }
  f.maxPayloadLen = track_->maxPayloadLen();
  f.context = this;
  if (!encoder_) encoder_ = factory_->createEncoder(this, track_->format());
  encoder_->startFrame(f);
  int pixels;
  while (!encoder_->encode(&pixels)) {
  }
  return true;
}

void VideoSender::payloadReady(bool endOfFrame, void*, int length, const uint8_t* data,
                               const rfb::Region&, bool) {
  track_->sendPayload(endOfFrame, length, data);
}

}  // namespace rtp
