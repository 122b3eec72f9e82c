#pragma once

#include <cstdint>
#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"

namespace rfbtest {

// The receiver side of the RFB video payloads of RTP: frame header, record
// headers, fragment reassembly and delta coding (reset at every payload; a
// split rectangle is decoded with the state of its first payload). A
// malformed payload raises ClientError, a malformed tile body the tile
// decoders' enctest::DecodeError.
class VideoPayloadDecoder {
 public:
  // One decoded rectangle record.
  struct Record {
    int encoding;
    rfb::Rect rect;             // frame-relative
    std::vector<uint8_t> body;  // CopyRect: the offset's low bytes (dx, dy)
    int fragments;
    int firstPayload;  // index of the payload holding the first fragment
  };

  // Reads the next payload of the stream.
  void payload(const std::vector<uint8_t>& p);

  // Paints the tile records into a w x h image of pf (rows of w pixels, as
  // held in memory), decoding Raw, ZRLE and ZRLE2 with a decoder state that
  // restarts wherever the encoder's did: at the first tile of each payload.
  // Colour-map and CopyRect records are skipped. painted gets the area.
  static std::vector<uint8_t> paint(const std::vector<Record>& recs, const rfb::PixelFormat& pf,
                                    int w, int h, rfb::Region* painted);
  // The records read so far painted over the last frame header's size and
  // pixel format.
  std::vector<uint8_t> paint(rfb::Region* painted) const {
    return paint(recs, pf, width, height, painted);
  }

  // From the last frame header.
  int width = -1, height = -1;
  rfb::PixelFormat pf;
  int formatId = -1;
  std::vector<Record> recs;
  std::vector<int> firstIds;  // formatId of each frame-start payload
  int maxRecordLen = 0;
  int payloadCount = 0;
  // Fragments of a split rectangle still waiting for their last one.
  int pendingFragments = 0;

 private:
  struct Delta {
    int x = 0, y = 0, x2 = 0, y2 = 0, dx = 0, dy = 0;
  };
  void decodeRect(Delta& s);

  std::vector<uint8_t> pending;
  Delta pendingState;
  int pendingFirstPayload = 0;
};

}  // namespace rfbtest
