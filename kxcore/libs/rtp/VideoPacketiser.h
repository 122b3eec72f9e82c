#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/NonCopyable.h"
#include "rtp/MediaFormat.h"
#include "rtp/VideoEncoder.h"
#include "rtp/VideoPacket.h"

namespace rfb {
struct Rect;
class Region;
}  // namespace rfb

namespace rtp {

class VideoEncoderFactory;

// One grabbed frame for a packetiser. frame.pb and frame.nativePb need stay
// valid only during packetise: the packetiser copies the pixels it sends;
// frame.context is the packetiser's own.
struct VideoFrameJob {
  VideoFrame frame;
  int64_t captureTime = 0;  // monotonic, 100 ns units
  double bandwidth = -1.0;  // the sender's bottleneck estimate; -1 none
};

// Turns frames into numbered RTP packets for the video sender. Sequence
// numbers count from 0 without gaps across frames; all packets of a frame
// share its timestamp and frame number; the last carries the marker.
class VideoPacketiser : plat::NonCopyable {
 public:
  // Takes a packetiser's results, always on the thread that called
  // packetise. Either call may delete the packetiser.
  class Callback {
   public:
    // The next packets of the frame, in order; last: the frame is finished
    // (packets may then be empty). The callee may take the records (swap or
    // move them out); what is left is dropped after the call.
    virtual void packetsReady(std::vector<VideoPacket>& packets, uint32_t ssrc, bool last) = 0;
    // The frame ended without its remaining packets.
    virtual void packetiseError(const std::string& text) = 0;

   protected:
    ~Callback() = default;
  };

  virtual ~VideoPacketiser() = default;
  // Keeps the encoder when it already serves an equal format, otherwise has
  // factory (not owned) make one for format. Not while a frame is in
  // progress. The encoder is the packetiser's.
  virtual VideoEncoder* setupEncoder(const MediaFormat& format, VideoEncoderFactory& factory) = 0;
  // Widens r to the encoder's block grid within rect.
  virtual void alignRegion(rfb::Region& r, const rfb::Rect& rect) = 0;
  // Starts one frame; its packets come through the callback. One frame at
  // a time: the next only after packetsReady(last) or packetiseError.
  virtual void packetise(const VideoFrameJob& job, uint32_t ssrc) = 0;
  // Adds the last frame's figures to the three counters.
  virtual void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) = 0;
};

}  // namespace rtp
