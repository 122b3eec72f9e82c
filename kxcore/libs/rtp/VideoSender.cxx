#include "rtp/VideoSender.h"

#include <algorithm>

#include "rfb/PixelBuffer.h"
#include "rfb/UpdateInfo.h"
#include "rtp/Track.h"
#include "rtp/SdpMedia.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoderFactory.h"

namespace rtp {

VideoSender::VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory)
    : track_(track), source_(source), factory_(factory) {}

VideoSender::~VideoSender() {
  *alive_ = false;
  withdraw();
}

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

bool VideoSender::requestFrame() {
  const std::shared_ptr<bool> alive = alive_;
  waiting_ = true;
  source_->startVideo(this);
  return *alive;
}

void VideoSender::withdraw() {
  if (!waiting_) return;
  waiting_ = false;
  source_->stopVideo();
}

bool VideoSender::sendFrame() {
  withdraw();
  const uint64_t before = framesSent_;
  if (!requestFrame()) return false;
  if (framesSent_ != before) return true;
  withdraw();
  return false;
}

void VideoSender::frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                               const rfb::UpdateInfo& info) {
  waiting_ = false;
  VideoFrame f;
  f.pb = &pb;
  f.nativePb = &nativePb;
  f.copied = info.copied;
  f.copyDelta = info.copyDelta;
  f.changed = info.changed;
  // A frame with nothing in it (a new size alone) is sent whole.
  if (f.copied.isEmpty() && f.changed.isEmpty()) f.changed = rfb::Region(pb.getRect());
  if (mapFirst < mapEnd) {
    f.mapFirst = mapFirst;
    f.mapEnd = mapEnd;
    mapFirst = mapEnd = 0;
  }
  f.maxPayloadLen = track_->maxPayloadLen();
  f.context = this;
  if (!encoder_) encoder_ = factory_->createEncoder(this, encoderFormat());
  encoder_->startFrame(f);
  int pixels;
  while (!encoder_->encode(&pixels)) {
  }
  framesSent_++;
  requestFrame();
}

void VideoSender::addOffer(SdpMedia& media, int& nextPayloadType) {
  factory_->codecInfo().addLocalFormats(media.formats, nextPayloadType++);
}

bool VideoSender::matchFormat(const MediaFormat& remoteFormat, MediaFormat& outFormat) {
  MediaFormat local;
  if (!factory_->codecInfo().matches(remoteFormat, &local)) return false;
  outFormat = remoteFormat;
  outFormat.fmtp = local.fmtp;
  return true;
}

MediaFormat VideoSender::encoderFormat() const {
  // The answer carries this side's parameters; the encoder follows the
  // viewer's, which the format it offered holds.
  const MediaFormat& negotiated = track_->format();
  for (const MediaFormat& f : track_->receiveFormats())
    if (f.payloadType == negotiated.payloadType) return f;
  return negotiated;
}

void VideoSender::payloadReady(bool endOfFrame, void*, int length, const uint8_t* data,
                               const rfb::Region&, bool) {
  track_->sendPayload(endOfFrame, length, data);
}

}  // namespace rtp
