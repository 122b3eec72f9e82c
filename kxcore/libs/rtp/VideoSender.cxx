/*
 * Sends one track's screen updates as RTP video, asking the source for a frame shortly before the
 * send queue would run dry. The state runs from waiting to grabbing to encoding and back. Finished
 * packets move from txQueue to inFlightPkts as they are sent, to rtodPkts when they time out, and
 * to possLostPkts when a report shows losses it cannot place. Acknowledgements feed the congestion
 * model, while NACKs, timeouts and missing NACKs become areas sent again or a scheduled key frame.
 * Several calls can delete the sender, so code that goes on afterwards checks a DeleteGuard watch
 * first.
 */
#include "rtp/VideoSender.h"

#include <stdarg.h>
#include <stdio.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "io/Dgram.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ParameterAlias.h"
#include "plat/TimerClock.h"
#include "rfb/ColourMap.h"
#include "rfb/PixelBuffer.h"
#include "rfb/UpdateInfo.h"
#include "rtp/DebugLog.h"
#include "rtp/SdpMedia.h"
#include "rtp/ThreadedVideoPacketiser.h"
#include "rtp/TimerVideoPacketiser.h"
#include "rtp/Track.h"
#include "rtp/VideoCodecInfo.h"
#include "rtp/VideoEncoder.h"
#include "rtp/VideoEncoderFactory.h"

namespace rtp {

namespace {

plat::LogSrc vlog("RtpVideoSender");

plat::IntParameter keyIntervalFramesParam("RtpKeyIntervalFrames",
                                          "Interval (in frames) between RTP keyframes", 50, false,
                                          nullptr, 1, 10000);
plat::IntParameter keyIntervalMsParam("RtpKeyIntervalMs", "Interval (in ms) between RTP keyframes",
                                      5000, false, nullptr, 1, 1000000);
plat::IntParameter keyRefreshPeriodParam("RtpKeyRefreshPeriod",
                                         "Number of frames over which a keyframe is spread", 15,
                                         false, nullptr, 1, 100);
plat::IntParameter rtoRttVarMultiplierParam(
    "RtpRtoRttVarMultiplier",
    "Multiplier applied to RTT variation when calculating the RTO interval for RTP packets", 4,
    false, nullptr, 1, 100);
plat::IntParameter captureDelayParam("_RtpCaptureDelay", "", 10, false, nullptr, 0, INT_MAX);
plat::IntParameter maxPacketizeDelayParam("_RtpMaxPacketizeDelay", "", 50, false, nullptr, 0,
                                          INT_MAX);
plat::BoolParameter keyFramesEnabledParam("_RtpKeyFramesEnabled", "", true);
plat::IntParameter shortKeyIntervalMsParam("_RtpShortKeyIntervalMs", "", 2000, false, nullptr, 0,
                                           INT_MAX);
// A value of -1 leaves the rate to the bandwidth the datagram channel reports; any other value
// replaces it in the constructor.
plat::IntParameter videoMaxSendRateParam("_RtpVideoMaxSendRate", "", -1, false, nullptr, -1,
                                         INT_MAX);
plat::StringParameter packetiserTypeParam("_VideoPacketiserType", "", "Threaded");
plat::ParameterAlias packetiserTypeAlias("_VideoPacketizerType", packetiserTypeParam);
// At 0 the threaded packetiser is not chosen and each sender gets the timer one.
plat::IntParameter packetiserThreadsMaxParam("_VideoPacketizerThreadsMax", "", 4, false, nullptr,
                                             0, INT_MAX);

constexpr int64_t kMs = 10000;           // 100-ns units
constexpr int64_t kDay = 864000000000;   // 100-ns units
// Caps the packet count in loss estimates, so that a huge jump in a reported loss total cannot
// overflow the multiplication by the average packet size.
constexpr int kMaxLossPackets = 1000;
// Records kept for packets whose fate is unknown.
constexpr size_t kMaxLostRecords = 1024;

// Changed on the main thread only.
int threadedCount = 0;

// b comes after a in 16-bit serial order.
bool after16(uint16_t b, uint16_t a) {
  // The 16-bit difference read as signed handles wrap-around: for b = 2 and a = 65535 it is 3, so
  // b is later. Equal numbers give false.
  return int16_t(uint16_t(b - a)) > 0;
}

std::string exceptionText(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  return text;
}

}  // namespace

int VideoSender::threadedPacketisers() {
  return threadedCount;
}

// ---- Queue

VideoSender::Queue::Queue(VideoSender* owner_)
    : owner(owner_), model(this), rtt(1000, 150, 60000, rtoRttVarMultiplierParam.getValue()) {}

// Forwards to the owner, which holds the track; the queue keeps the lists and counters that the
// owner works on.
int VideoSender::Queue::sendPackets(int64_t now, int maxBytes) {
  return owner->bbrSendTxQueue(now, maxBytes);
}

int VideoSender::Queue::payloadSize() {
  return owner->track_->maxPayload();
}

// Returns before formatting when the level is not wanted. Longer text is cut to fit the buffer,
// and it is passed on through "%s" so that a percent sign in it is not read as a format.
void VideoSender::Queue::log(int level, const char* format, ...) {
  if (*owner->debugLevel < level) return;
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  debugLog(owner->debugLevel, level, "%s", text);
}

// ---- Construction

VideoSender::VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory)
    : track_(track),
      source_(source),
      factory_(factory),
      debugLevel(track->debugObject()),
      keyIntervalFrames(uint32_t(keyIntervalFramesParam.getValue())),
      keyRefreshPeriod(uint32_t(keyRefreshPeriodParam.getValue())),
      keyIntervalTime(int64_t(keyIntervalMsParam.getValue()) * kMs),
      sessionStart(plat::TimerClock::mono()),
      lastKeyTime(sessionStart),
      lastStateChange(sessionStart),
      rtoTimer(this),
      keyTimer(this),
      queue(this) {
  // The track may have no channel yet; the model then starts with an RTT of 0 and a rate of -1.
  io::Dgram* dgram = track_->dgram();
  int64_t maxRate = dgram ? dgram->bandwidth() : -1;
  if (videoMaxSendRateParam.getValue() != -1) maxRate = videoMaxSendRateParam.getValue();
  queue.model.init(dgram ? dgram->rtt() : 0, maxRate);

  const plat::String kind = packetiserTypeParam.getValueStr();
  if (strcasecmp(kind.str(), "Threaded") == 0 &&
      threadedCount < packetiserThreadsMaxParam.getValue()) {
    // Counted here and given back in the destructor through threaded_. With the default limit of
    // 4, a fifth sender alive at the same time gets the timer packetiser.
    threadedCount++;
    threaded_ = true;
    packetiser = std::make_unique<ThreadedVideoPacketiser>(this);
  } else {
    packetiser = std::make_unique<TimerVideoPacketiser>(this);
  }

  queue.model.pacingTimer().stop();
  discardPackets();
  rtoTimer.stop();
}

VideoSender::~VideoSender() {
  // Must come first: a caller further up the stack that holds a watch sees the deletion and
  // returns without touching members.
  deleteGuard.markDeleted();
  const int64_t now = plat::TimerClock::mono();
  // Times are in 100-ns units, so 10000000 is one second. The floor of 1 keeps the percentages
  // below from dividing by zero.
  const int64_t session = std::max<int64_t>(now - sessionStart, 1);
  debugLog(debugLevel, 0, "Session time: %llds",
           (long long)std::max<int64_t>(session / 10000000, 1));
  debugLog(debugLevel, 0, "    %4.1f%% waiting for changes",
           100.0 * double(timeWaitingForChanges) / double(session));
  debugLog(debugLevel, 0, "    %4.1f%% encoding (and sending)",
           100.0 * double(timeEncoding) / double(session));
  debugLog(debugLevel, 0, "    %4.1f%% waiting for frames to be sent",
           100.0 * double(timeWaitingForSend) / double(session));
  if (timeEncoding && rawBytes) {
    const double pps = double(pixelsEncoded) * 10000000.0 / double(timeEncoding);
    debugLog(debugLevel, 0, "Encoding performance: %.0f px/s (%.1f f/s @ 800x600)", pps,
             pps / 480000);
    debugLog(debugLevel, 0, "             encoded: %llu pixels", (unsigned long long)pixelsEncoded);
    debugLog(debugLevel, 0, "         compression: %.1f%% of raw",
             100.0 * double(encodedBytes) / double(rawBytes));
  }
  // Only a request still outstanding holds this callback.
  if (!track_->closed() && state_ == ST_GRABBING) source_->stopVideo();
  if (threaded_) threadedCount--;
  rtoTimer.stop();
  keyTimer.stop();
  queue.model.pacingTimer().stop();
  // Destroyed by hand while the other members still exist, since the packetiser was given a
  // pointer to this sender.
  packetiser.reset();
}

// ---- Sender operations

void VideoSender::descriptionChanged() {
  // A new SSRC starts a new stream: counts restart, and packets queued or sent under the old one
  // are dropped because reports about the new stream cannot refer to them.
  if (track_->ssrc() != ssrc_) {
    ssrc_ = track_->ssrc();
    packetsSent_ = octetsSent = 0;
    lastAckLoss = 0;
    nacked = 0;
    discardPackets();
    rtoTimer.stop();
  }
  // An encoder in use must not be replaced. When a frame is being encoded, frameEncoded sets the
  // encoder up again and picks the change up then.
  if (state_ != ST_ENCODING) setupEncoder();
  updateSending();
}

void VideoSender::pauseStateChanged() {
  updateSending();
}

void VideoSender::addOffer(SdpMedia& media, int& nextPayloadType) {
  factory_->codecInfo().addLocalFormats(media.formats, nextPayloadType++);
}

// The result is the remote format with the local fmtp put in, so the payload type stays the remote
// one. Without a match outFormat is left untouched.
bool VideoSender::matchFormat(const MediaFormat& remoteFormat, MediaFormat& outFormat) {
  MediaFormat local;
  if (!factory_->codecInfo().matches(remoteFormat, &local)) return false;
  outFormat = remoteFormat;
  outFormat.fmtp = local.fmtp;
  return true;
}

// One entry naming this track's SSRC is enough: the whole screen is reported lost once and the
// rest of the list is ignored.
void VideoSender::fullIntraRequest(int count, const uint32_t* ssrcs) {
  for (int i = 0; i < count; i++)
    if (ssrcs[i] == track_->ssrc()) {
      source_->regionLost(rfb::Region(source_->rect()), true, true);
      return;
    }
}

// The totals are cut to 32 bits and so wrap, as the counters of an RTCP sender report do. Without
// a negotiated format there is no clock rate and the call fails.
bool VideoSender::senderInfo(int& clockRate, uint32_t& packets, uint32_t& octets) {
  if (track_->formats().empty()) return false;
  clockRate = track_->format().clockRate;
  packets = uint32_t(packetsSent_);
  octets = uint32_t(octetsSent);
  return true;
}

// Keeps one half-open range of changed entries, empty when both ends are equal. Ranges merge into
// their hull: 10 to 20 and then 40 to 50 gives 10 to 50, so entries between them are sent too.
void VideoSender::colourMapChanged(int first, int count) {
  if (count <= 0) return;
  if (colourMapFirst == colourMapEnd) {
    colourMapFirst = first;
    colourMapEnd = first + count;
    return;
  }
  colourMapFirst = std::min(colourMapFirst, first);
  colourMapEnd = std::max(colourMapEnd, first + count);
}

// ---- Sending state

void VideoSender::updateSending() {
  if (mediaEnded_) return;
  const int64_t now = plat::TimerClock::mono();
  const bool sendOn = (track_->flags() & Track::flagSend) != 0;
  const uint32_t pause = track_->pauseState();
  if (!active_) {
    if (sendOn && pause != Track::paused) {
      active_ = true;
      // Asking for a frame may run the whole grab path at once and end with this object deleted,
      // so the queue is looked at only after the check.
      plat::DeleteGuard::Watch watch(deleteGuard);
      maybeGrabFrame(now);
      if (!watch.deleted() && !queue.txQueue.empty()) queue.model.update(now);
    }
    return;
  }
  if (sendOn && pause == Track::pausing) {
    // A pause completes only when no frame is being encoded and the queue has drained, so that
    // lastSentSeq_ really is the last packet before the pause. Until then later calls from
    // frameEncoded and bbrSendTxQueue try again.
    if (state_ != ST_ENCODING && queue.queuedBytes == 0) {
      track_->completePause(lastSentSeq_);
      if ((track_->flags() & Track::flagSend) != 0) active_ = false;
    }
    return;
  }
  // A paused sender keeps its lists, so packets already sent can still be acknowledged. Turning
  // the send direction off, below, drops them.
  if (sendOn && pause == Track::paused) {
    active_ = false;
    return;
  }
  if (sendOn) return;
  active_ = false;
  queue.model.pacingTimer().stop();
  discardPackets();
  rtoTimer.stop();
}

void VideoSender::completePause() {
  track_->completePause(lastSentSeq_);
  updateSending();
}

// ---- Just-in-time grabbing

int64_t VideoSender::estimatedDelay() const {
  const int64_t capture = int64_t(captureDelayParam.getValue()) * kMs;
  if (!delayFilter.empty()) {
    // Uses the first sample at most 5 frames old; t holds the frame count at which it was taken.
    // With the default settings a 12 ms sample gives 10 + 12 = 22 ms, a slow one is cut to 50 ms,
    // and without a recent sample the result is 15 ms.
    for (int i = 0; i < 3; i++) {
      const auto& s = delayFilter.sample(i);
      if (int64_t(framesGrabbed_) - s.t <= 5)
        return capture + std::min(s.v, int64_t(maxPacketizeDelayParam.getValue()) * kMs);
    }
  }
  return capture + 5 * kMs;
}

// Asks for a frame when the queue will drain within the time a new frame takes to get ready. It
// does nothing unless the sender is active, waiting and has an encoder, so it can be called after
// any event that might have freed room.
void VideoSender::maybeGrabFrame(int64_t now) {
  if (!active_ || track_->pauseState() == Track::pausing || state_ != ST_WAITING || !encoderReady)
    return;
  // Bytes beyond the free congestion window wait for acknowledgements, not
  // for the pacer: a viewer that stops acknowledging gets no more frames.
  if (queue.queuedBytes > std::max(0, queue.model.cwnd() - queue.inFlightBytes)) return;
  const int64_t delay = estimatedDelay();
  int64_t drain = 0;
  // The rate is in bytes per 100 ns: 12000 queued bytes at 0.1 drain in 120000 units, or 12 ms,
  // which is below a delay of 15 ms, so a frame is asked for. A zero rate counts as a day, and the
  // cap keeps the conversion to an integer in range.
  if (!queue.txQueue.empty()) {
    const double rate = queue.model.pacingRate();
    const double d = rate > 0 ? double(queue.queuedBytes) / rate : double(kDay);
    drain = d >= double(kDay) ? kDay : int64_t(d);
  }
  // An empty queue has nothing to wait for, even when the delay estimate
  // came out at zero.
  if (drain >= delay && !queue.txQueue.empty()) return;
  debugLog(debugLevel, 2, "Grabbing frame %.2f ms in advance (estimated delay: %.2f ms)",
           double(drain) / kMs, double(delay) / kMs);
  requestNextFrame(now);
}

// A periodic key frame needs both limits passed. With the defaults of 50 frames and 5000 ms, a
// source at 50 f/s is held back by the time and one at 5 f/s by the count, which takes 10 s. The
// slice is reported lost before the frame is requested so that the frame can include it.
void VideoSender::requestNextFrame(int64_t now) {
  PLAT_ASSERT(state_ == ST_WAITING);
  if (keyFramesEnabledParam.getValue()) {
    if (keyRegion_.isEmpty() && uint32_t(framesSinceKey) >= keyIntervalFrames &&
        now - lastKeyTime >= keyIntervalTime)
      startKeyFrame();
    if (!keyRegion_.isEmpty()) requestKeyFrameSlice();
  }
  debugLog(debugLevel, 2, "Requesting frame%s",
           keyRegion_.isEmpty() ? "" : " (key frame slice)");
  timeWaitingForSend += now - lastStateChange;
  // Set before startVideo, because frameGrabbed may run inside that call; it asserts this state
  // and measures its waiting time from lastStateChange.
  state_ = ST_GRABBING;
  lastStateChange = now;
  if (*debugLevel == 1) {
    debugLog(debugLevel, 1, "Last ack seq: %u", lastAckSeq);
    debugLog(debugLevel, 1, "Last ack loss: %d", lastAckLoss);
    debugLog(debugLevel, 1, "RTO interval: %dms", int(queue.rtt.rto()));
    queue.model.logStats();
  }
  // The source may hand the frame out at once.
  source_->startVideo(this);
}

// ---- Key frames

void VideoSender::startKeyFrame() {
  // keyRegion_ is the area still to be refreshed; frameGrabbed takes away what each frame covers.
  // keyStartFrame lets nack ignore losses in frames queued before this point, since the refresh
  // sends those areas again anyway. The colour range is cut to the real map size in frameGrabbed.
  keyRegion_.reset(source_->rect());
  keyTimer.stop();
  keyFrameDue = false;
  keyStartFrame = lastQueuedFrame;
  colourMapFirst = 0;
  colourMapEnd = 256;
}

// Marks about one part in keyRefreshPeriod of the screen as lost, taking boxes of the remaining
// region in order. An 800x600 screen over 15 frames has a budget of 32000 pixels, which is 40 full
// rows. keyRegion_ is not reduced here, so a slice that does not arrive is asked for again.
void VideoSender::requestKeyFrameSlice() {
  const rfb::Rect screen = source_->rect();
  const int64_t area = screen.area();
  int64_t budget = (area + keyRefreshPeriod - 1) / keyRefreshPeriod;
  rfb::Region slice;
  for (const rfb::RgnRect& box : keyRegion_) {
    const rfb::Rect r(box);
    if (r.area() < budget) {
      slice.assignUnion(rfb::Region(r));
      budget -= r.area();
      continue;
    }
    // Rounding up to whole rows may exceed the budget a little. It cannot exceed the box, because
    // this point is reached only when the box holds at least the budget.
    const int rows = int((budget + r.width() - 1) / r.width());
    slice.assignUnion(rfb::Region(rfb::Rect(r.tl.x, r.tl.y, r.br.x, r.tl.y + rows)));
    break;
  }
  source_->regionLost(slice, false, false);
}

// An urgent request brings the deadline in but does not push it out. With the defaults, an idle
// timer is set to 2000 ms if urgent and 10000 ms otherwise; a second loss 500 ms after the first
// finds 1500 ms left and changes nothing.
void VideoSender::scheduleKeyFrame(bool urgent) {
  if (!keyFramesEnabledParam.getValue()) return;
  const int shortMs = shortKeyIntervalMsParam.getValue();
  int ms;
  if (!keyTimer.isRunning()) {
    ms = urgent ? shortMs : int(std::min<int64_t>(2 * int64_t(keyIntervalMsParam.getValue()),
                                                  INT_MAX));
  } else if (urgent && keyTimer.timeLeft() > int64_t(shortMs) * kMs) {
    // A loss must be repaired within the short interval.
    ms = shortMs;
  } else {
    return;
  }
  keyTimer.start(ms);
  debugLog(debugLevel, 2, "Key frame scheduled for %d ms", ms);
}

// While a refresh is under way the request is only noted, and frameGrabbed starts another round
// once the current one is complete. Starting over here would put the finished part back into the
// region and delay its end.
void VideoSender::keyTimeout() {
  if (!keyRegion_.isEmpty()) {
    keyFrameDue = true;
    return;
  }
  debugLog(debugLevel, 1, "Key frame timeout");
  startKeyFrame();
  requestKeyFrameSlice();
}

// No member is read after the handler returns, which matters because a timeout sends packets and
// can lead to the deletion of this sender.
bool VideoSender::handleTimeout(plat::Timer* timer) {
  if (timer == &rtoTimer)
    rtoHit();
  else if (timer == &keyTimer)
    keyTimeout();
  return false;
}

// ---- Frames

void VideoSender::frameGrabbed(rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                               const rfb::UpdateInfo& info) {
  PLAT_ASSERT(state_ == ST_GRABBING);
  const int64_t now = plat::TimerClock::mono();
  debugLog(debugLevel, 2, "Frame grabbed");
  timeWaitingForChanges += now - lastStateChange;
  lastStateChange = now;
  // The conditions may have changed since the frame was requested. Its areas are handed back as
  // lost so that the changes come again with a later frame.
  if (!active_ || mediaEnded_ || track_->pauseState() == Track::pausing || !encoderReady) {
    source_->regionLost(info.changed.unite(info.copied), false, true);
    state_ = ST_WAITING;
    return;
  }
  state_ = ST_ENCODING;

  const rfb::Rect rect = pb.getRect();
  rfb::Region changed = info.changed;
  rfb::Region copied = info.copied;
  plat::Point delta = info.copyDelta;
  // Clipped after alignment so that the changed area stays within the frame, whatever the
  // alignment added.
  packetiser->alignRegion(changed, rect);
  changed.assignIntersect(rfb::Region(rect));

  if (!keyRegion_.isEmpty()) {
    if (!copied.isEmpty()) {
      // A copy from an area still to be refreshed would carry old pixels.
      rfb::Region source = copied;
      // copied holds destinations, so moving it back by the delta gives the source. If destination
      // x 100 to 200 has a delta of 50 and x 0 to 80 is still to be refreshed, source 50 to 80 is
      // stale; destination 100 to 130 is then sent as pixels and 130 to 200 stays a copy.
      source.translate(-delta.x, -delta.y);
      rfb::Region stale = source.intersect(keyRegion_);
      if (!stale.isEmpty()) {
        stale.translate(delta.x, delta.y);
        stale.assignIntersect(copied);
        changed.assignUnion(stale);
        copied.assignSubtract(stale);
        if (copied.isEmpty()) delta = plat::Point(0, 0);
      }
    }
    // Copies count as refreshed as well, since what is left of them comes from areas outside the
    // region still to be refreshed.
    keyRegion_.assignSubtract(changed);
    keyRegion_.assignSubtract(copied);
    // The last part of the refresh is in this frame, so both key frame limits restart. A request
    // that came in meanwhile opens a new round at once.
    if (keyRegion_.isEmpty()) {
      framesSinceKey = 0;
      lastKeyTime = now;
      if (keyFrameDue) startKeyFrame();
    }
  } else {
    // Sets the long timer if none is running, so a key frame comes in the end even when too few
    // frames arrive to reach the frame limit.
    scheduleKeyFrame(false);
    // A frame that changes the whole screen does the work of a key frame and restarts the limits.
    if (changed.equals(rfb::Region(rect))) {
      framesSinceKey = 0;
      lastKeyTime = now;
    } else {
      framesSinceKey++;
    }
  }

  // Without a colour map the size is 0 and both ends become 0, which is an empty range.
  const rfb::ColourMap* map = pb.getColourMap();
  const int mapSize = map ? map->size() : 0;
  colourMapFirst = std::min(colourMapFirst, mapSize);
  colourMapEnd = std::min(colourMapEnd, mapSize);

  // Both must be set before packetise: packetsReady measures the delay from grabTime and files it
  // under framesGrabbed_.
  grabTime = now;
  framesGrabbed_++;

  // Alignment and the steps above can leave nothing to send, yet the packetiser must get a frame
  // with content, so the whole screen is sent instead.
  if (copied.isEmpty() && changed.isEmpty()) changed.reset(rect);
  PLAT_ASSERT(!(copied.isEmpty() && changed.isEmpty()));

  VideoFrameJob job;
  job.frame.pb = &pb;
  job.frame.nativePb = &nativePb;
  job.frame.mapFirst = colourMapFirst;
  job.frame.mapEnd = colourMapEnd;
  job.frame.copied = copied;
  job.frame.copyDelta = delta;
  job.frame.changed = changed;
  // A packet record holds at most bufMax bytes, header included.
  job.frame.maxPayloadLen = std::min(track_->maxPayloadLen(), VideoPacket::bufMax - 12);
  job.captureTime = now;
  job.bandwidth = queue.model.hasBandwidth() ? queue.model.bandwidth() : -1.0;
  // The job has its copy of the range; clearing it here lets changes reported during encoding
  // collect for the next frame.
  colourMapFirst = colourMapEnd = 0;
  packetiser->packetise(job, track_->ssrc());
}

void VideoSender::setupEncoder() {
  // Stays not ready until the encoder is in place, which keeps maybeGrabFrame from asking for
  // frames.
  PLAT_ASSERT(state_ != ST_ENCODING);
  encoderReady = false;
  try {
    if (track_->formats().empty()) throw plat::Exception("No codec negotiated");
    encoder_ = packetiser->setupEncoder(encoderFormat(), *factory_);
    if (!encoder_) throw plat::Exception("No encoder for the negotiated codec");
    encoderReady = true;
    // encoderNeedsRefresh remembers whether the previous encoder was lossy. On a change to a
    // lossless one the screen is sent again to replace the inexact pixels.
    const bool lossy = encoder_->isLossy();
    if (encoderNeedsRefresh && !lossy) source_->regionLost(rfb::Region(source_->rect()), false, true);
    encoderNeedsRefresh = lossy;
    const std::optional<rfb::PixelFormat> pf = encoder_->viewerPixelFormat();
    // The format is applied the first time and whenever the source's differs. Everything is then
    // sent again, because earlier pixels were in another format.
    if (pf && (!pixelFormatSet || !(source_->pixelFormat() == *pf))) {
      source_->setPixelFormatFromVideo(*pf);
      pixelFormatSet = true;
      source_->regionLost(rfb::Region(source_->rect()), false, true);
    }
  } catch (plat::Exception& e) {
    // The flag may already be true if a later step threw. No frames are asked for until another
    // setup succeeds.
    encoderReady = false;
    vlog.error("Error setting up encoder RTP video: %s", exceptionText(e).c_str());
  }
}

MediaFormat VideoSender::encoderFormat() const {
  // The answer carries this side's parameters; the encoder follows the
  // viewer's, which the format it offered holds.
  const MediaFormat& negotiated = track_->format();
  for (const MediaFormat& f : track_->receiveFormats())
    if (f.payloadType == negotiated.payloadType) return f;
  // Falls back to the negotiated format when no received format has its payload type.
  return negotiated;
}

void VideoSender::packetsReady(std::vector<VideoPacket>& packets, uint32_t ssrc, bool last) {
  if (ssrc != ssrc_) {
    // A frame begun under the SSRC given up: its packets go, but the frame
    // still ends, or no frame would ever be asked for again.
    if (last) frameEncoded();
    return;
  }
  plat::DeleteGuard::Watch watch(deleteGuard);
  const int64_t now = plat::TimerClock::mono();
  // A frame may arrive in several batches. Moving grabTime on makes each sample the gap since the
  // previous batch, not the time since the grab.
  delayFilter.update(int64_t(framesGrabbed_), now - grabTime);
  grabTime = now;
  if (active_ && !mediaEnded_) {
    bool copies = false;
    for (const VideoPacket& p : packets) copies = copies || p.copyRect;
    // The frame being encoded may copy from an area whose loss was reported meanwhile. Sending
    // that area again would not mend the copy, so a key frame is needed soon.
    if (lossWhileEncoding && copies) scheduleKeyFrame(true);
    if (!packets.empty()) lastQueuedFrame = packets.back().frame;
    enqueuePackets(packets);
    if (watch.deleted()) return;
  } else if (!packets.empty() && !mediaEnded_) {
    // Only a send direction turned off stops the sender mid-frame, and that
    // drops what is queued and in flight too.
    discardPackets();
  }
  if (last) frameEncoded();
}

void VideoSender::packetiseError(const std::string& text) {
  vlog.error("Error packetising RTP frame: %s", text.c_str());
  // A payload that no packet can hold comes again with every frame.
  if (text.rfind("Error queueing packet", 0) == 0) endMedia("payload too long for a packet");
  // The frame must end even on failure: without this the state would stay at encoding and no
  // further frame would be requested.
  frameEncoded();
}

void VideoSender::enqueuePackets(std::vector<VideoPacket>& packets) {
  if (packets.empty()) return;
  // The packetiser numbers without gaps and keeps each packet within its
  // record; a batch that breaks that cannot be sent and must not stop the
  // process.
  for (const VideoPacket& p : packets) {
    if (p.len < 12 || p.len > VideoPacket::bufMax) {
      endMedia("packet length out of range");
      return;
    }
    // nack finds records by their distance from the front of a list, and that works only if
    // numbers have no gaps. The first packet after discardPackets is exempt and starts the run.
    if (haveQueuedSeq && p.extSeq != lastQueuedSeq + 1) {
      endMedia("packet numbers not consecutive");
      return;
    }
    haveQueuedSeq = true;
    lastQueuedSeq = p.extSeq;
  }
  if (*debugLevel >= 2) {
    size_t first = 0;
    for (size_t i = 1; i <= packets.size(); i++) {
      // Packets of one frame share a timestamp. Going one step past the end closes the last group.
      if (i < packets.size() && packets[i].timestamp == packets[first].timestamp) continue;
      int bytes = 0;
      for (size_t j = first; j < i; j++) bytes += packets[j].len;
      debugLog(debugLevel, 2, "Queued pkts %hu -> %hu (%dB, %u ts)", uint16_t(packets[first].extSeq),
               uint16_t(packets[i - 1].extSeq), bytes, packets[first].timestamp);
      first = i;
    }
  }
  for (VideoPacket& p : packets) {
    queue.queuedBytes += p.len;
    // Counts copies in the queue, in flight and timed out. A non-zero value tells the loss
    // handling that damage may have spread to other areas.
    if (p.copyRect) queue.copyRectPkts++;
    queue.txQueue.pushBack(std::move(p));
  }
  logQueue("enqueuePackets");
  // Updating the model can lead to sending and from there to deletion, which is why packetsReady
  // checks its watch after this call.
  queue.model.update(plat::TimerClock::mono());
}

void VideoSender::frameEncoded() {
  PLAT_ASSERT(state_ == ST_ENCODING);
  const int64_t now = plat::TimerClock::mono();
  debugLog(debugLevel, 2, "Frame encoded");
  // Must precede setupEncoder, which asserts that no frame is being encoded, and maybeGrabFrame,
  // which needs the waiting state.
  state_ = ST_WAITING;
  if (!mediaEnded_) setupEncoder();
  lossWhileEncoding = false;
  packetiser->getStats(pixelsEncoded, rawBytes, encodedBytes);
  timeEncoding += now - lastStateChange;
  lastStateChange = now;
  plat::DeleteGuard::Watch watch(deleteGuard);
  maybeGrabFrame(now);
  if (watch.deleted()) return;
  // A pause requested during encoding could not complete then; if the frame left nothing queued,
  // no later send would complete it, so it is done here.
  if (active_ && track_->pauseState() == Track::pausing && queue.queuedBytes == 0 &&
      state_ != ST_ENCODING)
    completePause();
}

// Ends sending for good but leaves state_ alone: a frame still in the packetiser finishes through
// frameEncoded as usual. mediaEnded_ makes later calls to ack, nack and updateSending return at
// once.
void VideoSender::endMedia(const char* why) {
  vlog.error("Error queueing RTP packet: %s; video of this connection ends", why);
  mediaEnded_ = true;
  active_ = false;
  encoderReady = false;
  queue.model.pacingTimer().stop();
  discardPackets();
  rtoTimer.stop();
  keyTimer.stop();
}

// ---- Sending

int VideoSender::bbrSendTxQueue(int64_t now, int allowedBytes) {
  plat::DeleteGuard::Watch watch(deleteGuard);
  // The window minus what is in flight can be negative after the window shrinks, hence the floor
  // of 0.
  const int limit = std::max(0, std::min(allowedBytes, queue.model.cwnd() - queue.inFlightBytes));
  int sent = 0;
  int pkts = 0;
  uint16_t firstSeq = 0, lastSeq = 0;
  io::Dgram* dgram = track_->dgram();
  // The limit is tested before each packet, so the last one may pass it: with a limit of 3000 and
  // packets of 1400 bytes, three go out, 4200 bytes in all.
  while (!queue.txQueue.empty() && sent < limit) {
    VideoPacket& p = queue.txQueue.front();
    PLAT_ASSERT(queue.inFlightPkts.empty() ||
                uint16_t(p.extSeq) == uint16_t(queue.inFlightPkts.back().seq + 1));
    // The record keeps what repair and rate measurement need; the packet data itself goes when the
    // queue entry is popped. It is stored before the send, so a packet that fails to go out can
    // still be reported or time out.
    InFlight rec;
    rec.region = p.region;
    rec.copyRect = p.copyRect;
    rec.lastOfFrame = p.marker;
    rec.size = p.len;
    rec.seq = uint16_t(p.extSeq);
    rec.frame = p.frame;
    queue.inFlightPkts.pushBack(std::move(rec));
    queue.queuedBytes -= p.len;
    queue.inFlightBytes += p.len;
    queue.model.onPacketSent(&queue.inFlightPkts.back().state, now, p.len);
    if (pkts == 0) firstSeq = uint16_t(p.extSeq);
    lastSeq = uint16_t(p.extSeq);
    lastSentSeq_ = p.extSeq;
    pkts++;
    sent += p.len;
    io::DgramBuf buf;
    buf.len = p.len;
    buf.data = p.buf;
    bool failed = false;
    std::string error;
    try {
      if (!dgram) throw plat::Exception("No media channel");
      dgram->send(1, &buf);
    } catch (plat::Exception& e) {
      failed = true;
      error = exceptionText(e).substr(0, 256);
    }
    queue.txQueue.popFront();
    if (failed) {
      // The packet counts as sent and is repaired like a lost one.
      if (error != queue.lastSendError) vlog.error("Error sending RTP packet: %s", error.c_str());
      queue.lastSendError = error;
      break;
    }
  }
  if (pkts) {
    debugLog(debugLevel, 2, "Sent pkts %hu -> %hu (%d pkts, %dB total, %dB limit)", firstSeq,
             lastSeq, pkts, sent, limit);
    logQueue("bbrSendTxQueue");
    logInFlight("bbrSendTxQueue");
  } else {
    debugLog(debugLevel, 2, "Sent nothing (%dB limit)", limit);
  }
  packetsSent_ += pkts;
  octetsSent += sent;
  if (!rtoTimer.isRunning() && !queue.inFlightPkts.empty()) rtoTimer.start(rtoDelay(now));
  // The queue is shorter now, so it may be time for the next frame.
  maybeGrabFrame(now);
  if (watch.deleted()) return sent;
  if (active_ && track_->pauseState() == Track::pausing && state_ != ST_ENCODING &&
      queue.queuedBytes == 0)
    completePause();
  return sent;
}

// ---- RTO

int VideoSender::rtoDelay(int64_t now) const {
  PLAT_ASSERT(!queue.inFlightPkts.empty());
  const int64_t rto = int64_t(queue.rtt.rto() * kMs);
  // The front record is the oldest, so it times out first. With an RTO of 200 ms and 150.5 ms
  // gone, 49.5 ms are left and become 50: rounding down would fire before recordRto finds the
  // packet due.
  const int64_t left = rto + queue.inFlightPkts.front().state.sendTime - now;
  const int64_t ms = left > 0 ? (left + kMs - 1) / kMs : 0;
  return int(std::clamp<int64_t>(ms, 1, INT_MAX));
}

void VideoSender::restartRtoTimer(int64_t now) {
  rtoTimer.stop();
  if (!queue.inFlightPkts.empty()) rtoTimer.start(rtoDelay(now));
}

void VideoSender::rtoHit() {
  const int64_t now = plat::TimerClock::mono();
  debugLog(debugLevel, 1, "RTO hit");
  plat::DeleteGuard::Watch watch(deleteGuard);
  recordRto(now);
  if (watch.deleted()) return;
  // recordRto sends, and that may already have started the timer.
  if (!queue.inFlightPkts.empty() && !rtoTimer.isRunning()) rtoTimer.start(rtoDelay(now));
  scheduleKeyFrame(true);
}

void VideoSender::recordRto(int64_t now) {
  const int64_t limit = now - int64_t(queue.rtt.rto() * kMs);
  // Timed-out packets no longer count against the window but keep their records, since an
  // acknowledgement or NACK may still come for them.
  while (!queue.inFlightPkts.empty() && queue.inFlightPkts.front().state.sendTime <= limit) {
    queue.inFlightBytes -= queue.inFlightPkts.front().size;
    queue.rtodPkts.pushBack(std::move(queue.inFlightPkts.front()));
    queue.inFlightPkts.popFront();
  }
  logInFlight("recordRto");
  trimLostLists();
  // Set on entering RTO recovery only; a further timeout leaves the count as it is. Recovery ends
  // after as many delivered packets as timed out, at most 4.
  if (queue.model.recovery() != io::BbrModel::RECOVERY_RTO)
    queue.recoveryCount = int32_t(std::min<size_t>(queue.rtodPkts.size(), 4));
  queue.model.onRto();
  // Sends about one full packet, enough to draw a new report without loading a path that may be
  // congested.
  bbrSendTxQueue(now, queue.payloadSize());
}

// ---- Acknowledgements

void VideoSender::ack(int64_t now, int64_t latency, uint32_t highestSeq, int32_t cumulativeLost) {
  if (mediaEnded_) return;
  debugLog(debugLevel, 2, "Ack %lld latency, %u seq, %d total packets lost", (long long)latency,
           highestSeq, cumulativeLost);
  const int64_t outstanding = int64_t(queue.rtodPkts.size() + queue.inFlightPkts.size());
  // The unsigned difference survives wrap-around: from 4294967294 to 3 is 5 packets. It is capped
  // at the records held, and a negative value means an old report, which processAck rejects.
  const int newAcked =
      int(std::min<int64_t>(int32_t(highestSeq - lastAckSeq), outstanding));
  // May be negative, since late arrivals lower the receiver's loss total.
  const int newLost = int(int64_t(cumulativeLost) - lastAckLoss);
  const int copyRects = queue.copyRectPkts;
  int delivered = 0;
  bool newFrame = false;
  rfb::Region repair;
  if (!processAck(now, latency, newAcked, newLost, delivered, newFrame, repair)) return;

  if (newFrame) {
    // With 5 packets lost and 3 NACKed, two NACKs are missing and nobody knows for which packets,
    // so every area collected by ackFrame is sent again. The check waits for a newly completed
    // frame, which gives NACKs time to arrive.
    if (nacked < cumulativeLost) {
      debugLog(debugLevel, 2, "Detected missing NACKs: %d lost, %d NACKed%s", cumulativeLost,
               nacked, copyRects > 0 ? " (copyrects detected)" : "");
      if (!repair.isEmpty()) source_->regionLost(repair, false, true);
      if (queue.copyRectPkts > 0)
        scheduleKeyFrame(true);
      else if (state_ == ST_ENCODING)
        lossWhileEncoding = true;
    } else if (nacked > cumulativeLost) {
      debugLog(debugLevel, 2, "Detected unexpected NACKs: %d lost, %d NACKed", cumulativeLost,
               nacked);
    }
    // Brings the two counts level so that the same gap is not repaired twice.
    nacked = cumulativeLost;
  }

  lastAckSeq = highestSeq;
  lastAckLoss = cumulativeLost;
  if (io::Dgram* dgram = track_->dgram())
    if (queue.model.rtprop() != io::BbrModel::kUnknownRtprop) dgram->setRtt(queue.model.rtprop());

  const int deliveredPackets = newAcked - newLost;
  if (queue.model.recovery() != io::BbrModel::RECOVERY_NONE) {
    // Each delivered packet counts recoveryCount down, and reaching 0 ends the recovery. During
    // fast recovery, passing recoverySeq first tells the model once that a round has gone by.
    if (deliveredPackets > 0) {
      queue.recoveryCount -= std::min(deliveredPackets, queue.recoveryCount);
      if (queue.recoveryCount == 0) {
        queue.model.onRecovery();
      } else if (queue.model.recovery() == io::BbrModel::RECOVERY_FAST && queue.recoverySeq != 0 &&
                 int32_t(highestSeq - uint32_t(queue.recoverySeq)) >= 0) {
        queue.recoverySeq = 0;
        queue.model.onFastRecoveryRtt();
      }
    }
  } else if (newLost > 0 && !queue.inFlightPkts.empty()) {
    // Fast recovery lasts until as many packets as are now in flight have been delivered.
    queue.recoveryCount = int32_t(queue.inFlightPkts.size());
    int32_t seq = int32_t(highestSeq + uint32_t(queue.model.recoveryRoundPackets()));
    // Zero means that no round is being watched, so a computed 0 becomes 1.
    queue.recoverySeq = seq == 0 ? 1 : seq;
    queue.model.onFastRecovery(std::max(0, delivered));
  }

  // The oldest packet in flight may be another one now, so the timeout is worked out afresh before
  // kick can send more.
  restartRtoTimer(now);
  queue.model.kick(now);
}

// Returns false when the report brings nothing new, and ack then leaves its counters alone.
// Otherwise it removes the acknowledged records, gives the model a sample and collects areas to
// repair if a frame was completed.
bool VideoSender::processAck(int64_t now, int64_t latency, int newAcked, int newLost,
                             int& delivered, bool& newFrame, rfb::Region& repair) {
  if (newAcked < 0) return false;
  uint16_t frame = uint16_t(queue.lastAckedFrame);
  if (newAcked == 0) {
    if (newLost >= 0) return false;
    // Late arrivals lowered the loss count: what they carried was delivered.
    io::BbrRateSample s;
    s.time = now;
    s.acked = queue.avgPktSize * std::min(-newLost, kMaxLossPackets);
    s.priorInFlight = queue.inFlightBytes;
    s.rtt = latency;
    delivered = s.acked;
    queue.model.onAck(s);
    return true;
  }
  if (newLost < newAcked) {
    // Timed-out packets are older than those in flight, so indexes run through rtodPkts first:
    // with 5 acknowledged and 3 timed out, the newest is inFlightPkts[1]. It is copied because the
    // record is popped before the model reads it.
    const size_t idx = size_t(newAcked - 1);
    const io::BbrPacketState newest = idx < queue.rtodPkts.size()
                                          ? queue.rtodPkts[idx].state
                                          : queue.inFlightPkts[idx - queue.rtodPkts.size()].state;
    queue.rtt.update(now, now - newest.sendTime);
    debugLog(debugLevel, 2, "RTO interval: %dms (packet RTT %fms)", int(queue.rtt.rto()),
             double(now - newest.sendTime) / kMs);
    // Read before the pop below lowers it.
    const int priorInFlight = queue.inFlightBytes;
    int lost = 0;
    if (newLost < 0) {
      delivered = queue.avgPktSize * std::min(-newLost, kMaxLossPackets) +
                  popInFlightAndRtodPackets(newAcked, false, frame);
    } else {
      // The report says how many were lost, not which, so all records go to possLostPkts. Ten
      // packets of 1200 bytes with two lost give 12000 - 2400 = 9600 bytes delivered.
      delivered = popInFlightAndRtodPackets(newAcked, newLost > 0, frame);
      lost = queue.avgPktSize * std::min(newLost, kMaxLossPackets);
      delivered -= lost;
    }
    // Timed-out packets add no bytes, so the estimate can drop to 0 or below; the model then gets
    // no sample.
    if (delivered > 0) {
      io::BbrRateSample s;
      s.time = now;
      s.packet = &newest;
      s.acked = delivered;
      s.lost = lost;
      s.priorInFlight = priorInFlight;
      s.rtt = latency;
      queue.model.onAck(s);
    }
  } else {
    // As many lost as acknowledged: nothing was delivered, so there is neither an RTT nor a rate
    // to measure.
    popInFlightAndRtodPackets(newAcked, true, frame);
  }
  if (int16_t(frame) != queue.lastAckedFrame) {
    ackFrame(frame, repair);
    newFrame = true;
  }
  return true;
}

// Removes the oldest records, timed-out ones first, and returns the bytes taken from those in
// flight. Packets in rtodPkts left inFlightBytes when they timed out and must not be subtracted
// twice. frame changes only if the last packet of a frame is among them.
int VideoSender::popInFlightAndRtodPackets(int count, bool toPossLost, uint16_t& frame) {
  PLAT_ASSERT(count > 0);
  int bytes = 0;
  int taken = 0;
  for (int i = 0; i < count; i++) {
    const bool fromRtod = !queue.rtodPkts.empty();
    plat::CircularVector<InFlight>& list = fromRtod ? queue.rtodPkts : queue.inFlightPkts;
    if (list.empty()) break;
    InFlight& p = list.front();
    if (p.lastOfFrame) frame = p.frame;
    if (p.copyRect) queue.copyRectPkts--;
    if (!fromRtod) {
      bytes += p.size;
      taken++;
    }
    if (toPossLost) queue.possLostPkts.pushBack(std::move(p));
    list.popFront();
  }
  queue.inFlightBytes -= bytes;
  // Left at its old value when only timed-out packets were removed, which also avoids dividing by
  // zero.
  if (bytes > 0) queue.avgPktSize = bytes / taken;
  logInFlight("popInFlightAndRtodPackets");
  return bytes;
}

void VideoSender::ackFrame(uint16_t frame, rfb::Region& region) {
  while (!queue.possLostPkts.empty()) {
    // Records of later frames add their areas but stay listed, since NACKs for them may still
    // come. With frames 6, 7 and 8 listed and 7 completed, 6 and 7 are removed and 8 stays.
    if (after16(queue.possLostPkts.front().frame, frame)) {
      for (size_t i = 0; i < queue.possLostPkts.size(); i++)
        region.assignUnion(queue.possLostPkts[i].region);
      break;
    }
    region.assignUnion(queue.possLostPkts.front().region);
    queue.possLostPkts.popFront();
  }
  queue.lastAckedFrame = int16_t(frame);
}

void VideoSender::trimLostLists() {
  // A viewer that never reports keeps packets in these lists for good; the
  // oldest go, and their areas are sent again since no NACK can find them.
  rfb::Region repair;
  for (plat::CircularVector<InFlight>* list : {&queue.rtodPkts, &queue.possLostPkts}) {
    while (list->size() > kMaxLostRecords) {
      repair.assignUnion(list->front().region);
      // Records in possLostPkts were already taken off this count when they were popped from the
      // other lists.
      if (list->front().copyRect && list == &queue.rtodPkts) queue.copyRectPkts--;
      list->popFront();
    }
  }
  if (!repair.isEmpty()) source_->regionLost(repair, false, true);
}

// ---- NACKs

void VideoSender::nack(int count, const uint16_t* seqs) {
  if (!source_ || mediaEnded_) return;
  rfb::Region repair;
  // NACKed numbers are expected in ascending order, so the search does not go back to a list of
  // older packets after a match in a newer one.
  int place = 0;  // 0 possLostPkts, 1 rtodPkts, 2 inFlightPkts
  size_t from = 0;
  for (int n = 0; n < count; n++) {
    const uint16_t seq = seqs[n];
    const InFlight* found = nullptr;
    const char* where = "not found";
    InFlight copy;
    if (place == 0) {
      // Binary search on serial order from the previous match.
      size_t lo = from, hi = queue.possLostPkts.size();
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (after16(seq, queue.possLostPkts[mid].seq))
          lo = mid + 1;
        else
          hi = mid;
      }
      from = lo;
      if (lo < queue.possLostPkts.size() && queue.possLostPkts[lo].seq == seq) {
        // Taken out of the list so that ackFrame does not send the area again. The index in from
        // stays right, as the next record moves into this place.
        copy = std::move(queue.possLostPkts[lo]);
        queue.possLostPkts.erase(lo);
        found = &copy;
        where = "found in possLostPkts";
      }
    }
    if (!found && place <= 1 && !queue.rtodPkts.empty()) {
      // Numbers in the list are consecutive, so the distance from the front is the index: front
      // 65534 and number 1 give 3. A number before the front wraps to a large value and fails the
      // size check. The record stays, because a later acknowledgement must still count it.
      const size_t idx = uint16_t(seq - queue.rtodPkts.front().seq);
      if (idx < queue.rtodPkts.size()) {
        PLAT_ASSERT(idx < queue.rtodPkts.size());
        found = &queue.rtodPkts[idx];
        PLAT_ASSERT(found->seq == seq);
        where = "found in rtodPkts";
        place = 1;
      }
    }
    if (!found && !queue.inFlightPkts.empty()) {
      const size_t idx = uint16_t(seq - queue.inFlightPkts.front().seq);
      if (idx < queue.inFlightPkts.size()) {
        PLAT_ASSERT(idx < queue.inFlightPkts.size());
        found = &queue.inFlightPkts[idx];
        PLAT_ASSERT(found->seq == seq);
        where = "found in inFlightPkts";
        place = 2;
      }
    }
    debugLog(debugLevel, 2, "Received NACK: %hu %s", seq, where);
    if (!found) continue;
    // Losses in frames up to keyStartFrame are left to the key frame refresh. They still count in
    // nacked, which ack compares with the reported loss total.
    if (after16(found->frame, keyStartFrame)) repair.assignUnion(found->region);
    nacked++;
  }
  if (repair.isEmpty()) return;
  source_->regionLost(repair, false, true);
  // A copy still on its way may have used the damaged area, so sending the area again is not
  // enough. If a frame is being encoded, packetsReady decides once it knows whether that frame has
  // copies.
  if (queue.copyRectPkts > 0)
    scheduleKeyFrame(true);
  else if (state_ == ST_ENCODING)
    lossWhileEncoding = true;
}

// ---- Queue upkeep

void VideoSender::discardPackets() {
  if (*debugLevel >= 2 && !queue.txQueue.empty())
    debugLog(debugLevel, 2, "Discarded pkts %hu -> %hu", uint16_t(queue.txQueue.front().extSeq),
             uint16_t(queue.txQueue.back().extSeq));
  queue.txQueue.clear();
  queue.inFlightPkts.clear();
  queue.rtodPkts.clear();
  queue.possLostPkts.clear();
  // The counters describe the lists just cleared and must be reset with them, or the window would
  // stay blocked by packets that no longer have records.
  queue.queuedBytes = queue.inFlightBytes = queue.copyRectPkts = 0;
  // Numbers go on from the packetiser: the next packet starts a new run.
  haveQueuedSeq = false;
  logQueue("discardPackets");
  logInFlight("discardPackets");
}

void VideoSender::logQueue(const char* where) {
  debugLog(debugLevel, 2, "Send queue: %dB (%u pkts) (%s)", queue.queuedBytes,
           unsigned(queue.txQueue.size()), where);
}

void VideoSender::logInFlight(const char* where) {
  debugLog(debugLevel, 2, "In flight: %dB (%u pkts) (%s)", queue.inFlightBytes,
           unsigned(queue.inFlightPkts.size()), where);
}

}  // namespace rtp
