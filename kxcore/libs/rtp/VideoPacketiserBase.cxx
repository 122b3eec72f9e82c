/*
 * Copies each frame's changed pixels into a private buffer, feeds that copy to the encoder and
 * packs the payloads it returns as numbered RTP packets. setupEncoder comes first, then startFrame
 * for each frame, then encodeStep until it returns true; during a step the encoder calls
 * payloadReady, which numbers the payload and has addPacket append it to pending. Counters,
 * numbering and frameFailed are shared under StateLock. These locks nest, as when startFrame calls
 * failFrame, so a subclass's lockState must allow re-entry on the same thread.
 */
#include "rtp/VideoPacketiserBase.h"

#include <cstring>

#include "crypto/RandomStream.h"
#include "plat/Exception.h"
#include "plat/ScopeExit.h"
#include "rfb/PixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/Rgb.h"
#include "rtp/RtpWriter.h"
#include "rtp/VideoEncoderFactory.h"

namespace rtp {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;  // capture times count 100 ns

std::string fullText(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  return text;
}

}  // namespace

// Only the timestamps get a random start, as RTP advises; sequence and frame numbers start at 0.
VideoPacketiserBase::VideoPacketiserBase() {
  crypto::RandomStream random;
  timestampBase = random.readU32();
}

VideoPacketiserBase::~VideoPacketiserBase() = default;

VideoEncoder* VideoPacketiserBase::setupEncoder(const MediaFormat& format,
                                                VideoEncoderFactory& factory) {
  StateLock lock(*this);
  PLAT_ASSERT(!packetising);
  // An equal format keeps the encoder and its state, and factory is not used. Otherwise the old
  // encoder goes first, so pointers returned earlier become invalid; if createEncoder throws,
  // encoder stays null and the next call tries again.
  if (encoder && encoderFormat == format) return encoder.get();
  encoder.reset();
  encoder = factory.createEncoder(this, format);
  encoderFormat = format;
  return encoder.get();
}

void VideoPacketiserBase::alignRegion(rfb::Region& r, const rfb::Rect& rect) {
  if (!encoder) return;
  // Widening comes before clipping, so blocks that reach past the edge of rect are cut back to it.
  // Without an encoder r is left as it is, not even clipped.
  encoder->alignRegion(r, rect.tl);
  r.assignIntersect(rfb::Region(rect));
}

void VideoPacketiserBase::getStats(uint64_t& pixelsOut, uint64_t& rawBytesOut,
                                   uint64_t& encodedBytesOut) {
  StateLock lock(*this);
  // Adds rather than assigns, so a second call for the same frame counts it twice; startFrame
  // zeroes the figures.
  pixelsOut += pixels;
  rawBytesOut += rawBytes;
  encodedBytesOut += encodedBytes;
}

uint32_t VideoPacketiserBase::rtpTimestamp(uint32_t base, int64_t captureTime, int clockRate) {
  if (clockRate <= 0) return base;
  // Whole seconds and the rest apart: captureTime * clockRate would overflow
  // 64 bits after months of monotonic time. Wrapping is modulo 2^32 anyway.
  int64_t seconds = captureTime / kTicksPerSecond;
  int64_t rest = captureTime % kTicksPerSecond;
  // Division truncates towards zero, so a negative time borrows a second to keep rest positive. At
  // 90000 Hz, 15000000 gives 90000 + 45000 = 135000 ticks; -1 becomes second -1 and rest 9999999,
  // giving -90000 + 89999 = -1, one tick before base.
  if (rest < 0) {
    rest += kTicksPerSecond;
    seconds--;
  }
  uint64_t ticks = uint64_t(seconds) * uint64_t(clockRate) +
                   uint64_t(rest) * uint64_t(clockRate) / uint64_t(kTicksPerSecond);
  return base + uint32_t(ticks);
}

void VideoPacketiserBase::startFrame(const VideoFrameJob& job, uint32_t frameSsrc) {
  StateLock lock(*this);
  PLAT_ASSERT(!packetising);
  frameFailed = false;
  ssrc = frameSsrc;
  pixels = rawBytes = encodedBytes = 0;
  captureTime = job.captureTime;
  try {
    if (!encoder) throw plat::Exception("No video encoder");
    rfb::PixelBuffer* desktop = job.frame.nativePb;
    rfb::PixelBuffer* out = job.frame.pb;
    if (!desktop || !out) throw plat::Exception("Video frame without pixels");

    // The copy keeps the desktop's format and rectangle, origin included.
    const rfb::Rect& rect = desktop->getRect();
    // A moved origin drops the old buffer and leaves an empty rectangle at the new corner, which
    // setSize below then enlarges. releaseBuffer hands over the array, hence the delete[].
    if (!(frame.getRect().tl == rect.tl)) {
      delete[] frame.releaseBuffer();
      frame.setBuffer(nullptr, 0, rfb::Rect(rect.tl, rect.tl));
    }
    frame.setPF(desktop->getPF());
    frame.setSize(rect.width(), rect.height());

    const rfb::ColourMap* map = desktop->getColourMap();
    if (map && !desktop->getPF().trueColour) {
      int count = map->size();
      if (count != colourMap.size()) colourMap.replace(count, std::make_unique<rfb::Rgb[]>(count));
      for (int i = 0; i < count; i++) {
        // Preset to black, for an entry that lookup does not fill in.
        rfb::Rgb c{0, 0, 0};
        map->lookup(i, &c);
        colourMap.set(i, c);
      }
      frame.setColourMap(&colourMap);
    } else {
      frame.setColourMap(nullptr);
    }

    // The translator reads frame and yields the format to send; of the job's pb only the pixel
    // format is used, never its pixels.
    translator.setPF(out->getPF());
    translator.setUnderlying(&frame);
    // The input colours may have changed without a format change.
    if (!desktop->getPF().trueColour) translator.rebuild();

    // Copied areas are fetched from the desktop as well, since nothing here moves pixels within
    // frame. Clipping keeps the reads inside the desktop's rectangle.
    rfb::Region copy = job.frame.changed.unite(job.frame.copied);
    copy.assignIntersect(rfb::Region(rect));
    for (const rfb::RgnRect& box : copy) {
      rfb::Rect r(box);
      int stride = 0;
      const uint8_t* src = desktop->getPixelsR(r, &stride);
      frame.imageRect(r, src, stride);
    }

    VideoFrame f = job.frame;
    // The encoder sees only buffers owned here, so later steps don't depend on the job's.
    f.pb = &translator;
    f.nativePb = &frame;
    f.context = this;
    encoder->startFrame(f);
  } catch (plat::Exception& e) {
    failFrame(fullText(e));
  }
}

void VideoPacketiserBase::failFrame(const std::string& text) {
  StateLock lock(*this);
  // Only the first failure of a frame counts, so frameNumber moves once and setError is called
  // once. nextSeq stays, so the next frame continues without a gap.
  if (frameFailed) return;
  frameFailed = true;
  frameNumber++;
  setError(text);
}

void VideoPacketiserBase::payloadReady(bool marker, void*, int length, const uint8_t* data,
                                       const rfb::Region& region, bool copyRect) {
  uint32_t seq, timestamp, frameSsrc;
  uint16_t number;
  {
    StateLock lock(*this);
    if (frameFailed) return;
    // The payload size follows the path's datagram size, which the peer has
    // a say in: too long a payload ends the frame, not the process.
    if (length < 0 || length > VideoPacket::bufMax - RtpWriter::kHeaderSize) {
      char text[128];
      snprintf(text, sizeof(text), "Error queueing packet: payload of %d bytes exceeds %d", length,
               VideoPacket::bufMax - RtpWriter::kHeaderSize);
      failFrame(text);
      return;
    }
    // Taken only after the length check, so a refused payload uses up no sequence number.
    seq = nextSeq++;
    timestamp = rtpTimestamp(timestampBase, captureTime, encoderFormat.clockRate);
    number = frameNumber;
    frameSsrc = ssrc;
  }
  addPacket(region, seq, timestamp, number, copyRect, marker, length, data, frameSsrc);
}

void VideoPacketiserBase::addPacket(const rfb::Region& region, uint32_t extSeq,
                                    uint32_t timestamp, uint16_t frameNo, bool copyRect,
                                    bool marker, int length, const uint8_t* data,
                                    uint32_t packetSsrc) {
  constexpr int bufMax = VideoPacket::bufMax;
  const int len_ = RtpWriter::kHeaderSize + length;
  PLAT_ASSERT(length >= 0 && len_ <= bufMax);
  // Held until the packet is complete, because p points into pending, which must not change
  // meanwhile. The header carries the low 16 bits of extSeq: 65537 is sent as 1.
  StateLock lock(*this);
  VideoPacket& p = pending.emplace_back();
  p.region = region;
  p.extSeq = extSeq;
  p.timestamp = timestamp;
  p.frame = frameNo;
  p.copyRect = copyRect;
  p.marker = marker;
  RtpWriter w(p.buf, bufMax);
  w.writePacket(marker, uint8_t(encoderFormat.payloadType), uint16_t(extSeq), timestamp,
                packetSsrc, data, length);
  p.len = int(w.length());
  // Payload only, without the RTP header.
  encodedBytes += uint64_t(length);
}

bool VideoPacketiserBase::encodeStep() {
  {
    StateLock lock(*this);
    PLAT_ASSERT(!packetising);
    if (frameFailed) return true;
    // The lock covers just the flag and is free while the encoder runs; the flag makes
    // setupEncoder and startFrame assert if called during a step.
    packetising = true;
  }
  // Whatever leaves the encoder, the next frame may start.
  plat::ScopeExit clear([this] {
    StateLock lock(*this);
    packetising = false;
  });
  bool finished = true;
  int stepPixels = 0;
  try {
    if (encoder) finished = encoder->encode(&stepPixels);
  } catch (plat::Exception& e) {
    failFrame(fullText(e));
    return true;
  }
  StateLock lock(*this);
  // A failed frame already had its number advanced by failFrame.
  if (finished && !frameFailed) frameNumber++;
  pixels += uint64_t(stepPixels);
  // Bits per pixel round up to whole bytes: 8 gives 1, 32 gives 4.
  rawBytes += uint64_t(stepPixels) * uint64_t((translator.getPF().bpp + 7) / 8);
  return finished || frameFailed;
}

}  // namespace rtp
