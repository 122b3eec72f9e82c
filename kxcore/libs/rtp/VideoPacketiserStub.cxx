/*
 * Gives both packetisers bodies that encode nothing: the constructors keep the callback, and
 * packetise answers every frame with an error through it. Regions and counters passed in stay
 * unchanged.
 */
#include <memory>

#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rtp/ThreadedVideoPacketiser.h"
#include "rtp/TimerVideoPacketiser.h"

// Placeholder bodies until the packetisers are built.
namespace rtp {

ThreadedVideoPacketiser::ThreadedVideoPacketiser(Callback* cb) : cb(cb) {}
ThreadedVideoPacketiser::~ThreadedVideoPacketiser() = default;
// Null tells the caller there is no encoder; the factory is not asked for one.
VideoEncoder* ThreadedVideoPacketiser::setupEncoder(const MediaFormat&, VideoEncoderFactory&) {
  return nullptr;
}
void ThreadedVideoPacketiser::alignRegion(rfb::Region&, const rfb::Rect&) {}
void ThreadedVideoPacketiser::packetise(const VideoFrameJob&, uint32_t) {
  // Runs inside packetise and may delete this object, so nothing may touch members after it.
  cb->packetiseError("Not built");
}
void ThreadedVideoPacketiser::getStats(uint64_t&, uint64_t&, uint64_t&) {}

TimerVideoPacketiser::TimerVideoPacketiser(Callback* cb) : cb(cb) {}
TimerVideoPacketiser::~TimerVideoPacketiser() = default;
VideoEncoder* TimerVideoPacketiser::setupEncoder(const MediaFormat&, VideoEncoderFactory&) {
  return nullptr;
}
void TimerVideoPacketiser::alignRegion(rfb::Region&, const rfb::Rect&) {}
void TimerVideoPacketiser::packetise(const VideoFrameJob&, uint32_t) {
  cb->packetiseError("Not built");
}
void TimerVideoPacketiser::getStats(uint64_t&, uint64_t&, uint64_t&) {}

}  // namespace rtp
