#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/Point.h"
#include "rdr/MemOutStream.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/RegionTileIterator.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/EncoderCallback.h"
#include "rtp/MediaFormat.h"
#include "rtp/VideoEncoder.h"
#include "rtp/VideoEncoderCallback.h"

namespace rfb {

class PixelBuffer;

// The "RFB" RTP video codec: each frame's changed rectangles, encoded with
// the ordinary RFB encoders, cut into payloads that decode one by one (the
// encoder is reset at every payload start).
class VideoEncoderRfb : public rtp::VideoEncoder {
 public:
  static constexpr int frameHeaderLen = 24;
  static constexpr int normalPayloadHeaderLen = 2;
  static constexpr int recordHeaderLen = 2;
  // The record header's length field has 12 bits.
  static constexpr int maxRecordLen = 4095;
  // The first payload of a frame carries its header and at least one record
  // byte.
  static constexpr int minPayloadLen =
      normalPayloadHeaderLen + frameHeaderLen + recordHeaderLen + 1;
  // The record that carries colour-map entries.
  static constexpr int pseudoEncodingColourMap = -315;

  // Fills payloads and hands them to the callback; one per frame.
  class PayloadWriter : public EncoderCallback {
   public:
    // frameHeaderState: 26 bytes, read and replaced. Throws plat::Exception
    // when maxPayloadLen < minPayloadLen or encoding has no encoder.
    PayloadWriter(rtp::VideoEncoderCallback* cb, int maxPayloadLen, const Rect& frameRect,
                  const PixelFormat& pf, const Region& copied, const Region& changed,
                  std::array<uint8_t, 26>& frameHeaderState, void* context, int encoding);
    ~PayloadWriter() override;

    rdr::OutStream* startRect(const Rect& rect, int encoding, bool relative) override;
    void endRect(bool flush) override;
    int protocolMajor() override { return 6; }

    // Delivers the payload (when it holds a record) and starts the next.
    void flush(bool endOfFrame);
    int room() { return maxPayloadLen - payload.length(); }
    int records() const { return recordCount; }
    Encoder* getEncoder() { return encoder.get(); }
    // The two CopyRect delta varints of the open record.
    void writeCopyDelta(int dx, int dy);
    // True when the encoder is the plain Raw one, whose tiles writeRawTile
    // writes.
    bool rawTiles() const { return plainRaw; }
    // A Raw record of tile (inside pb): the rows are copied straight into
    // the payload from one pixel lookup, the same bytes the Raw encoder
    // writes row by row.
    void writeRawTile(const Rect& tile, PixelBuffer& pb);

    bool newPayload = false;

   private:
    void startPayload();
    void resetDeltas();
    // Fills in the header of the record opened at recordStart.
    void putRecordHeader(int length, bool first, bool last);

    rtp::VideoEncoderCallback* cb;  // not owned
    void* context;
    std::unique_ptr<Encoder> encoder;
    rdr::MemOutStream payload;
    rdr::MemOutStream spill;
    uint16_t formatId = 0;
    int maxPayloadLen;
    Rect frameRect;
    int recordStart = -1;
    Rect openRect;
    int recordCount = 0;
    Region covered;
    int prevX = 0, prevY = 0, prevX2 = 0, prevY2 = 0;
    int prevDx = 0, prevDy = 0;
    bool hasCopy = false;
    bool plainRaw = false;  // the encoder is RawEncoder itself
  };

  // cb: not owned, outlives this. mf: the negotiated format; its format
  // parameters "pf" (the viewer's pixel format) and "enc" (its encodings:
  // the first registered one is used, or preferred when the list holds it)
  // are read, malformed values ignored. preferred: negative for none.
  VideoEncoderRfb(rtp::VideoEncoderCallback* cb, const rtp::MediaFormat& mf, int preferred);
  ~VideoEncoderRfb() override;

  // Throws plat::Exception when f.maxPayloadLen < minPayloadLen; the frame
  // is then empty.
  void startFrame(const rtp::VideoFrame& f) override;
  bool encode(int* pixelsOut) override;
  void alignRegion(Region& r, const plat::Point& origin) override;
  std::optional<PixelFormat> viewerPixelFormat() const override { return viewerPF; }
  bool isLossy() const override { return encoding == 21 || encoding == 22; }

  int getEncoding() const { return encoding; }
  bool getCopyRectOK() const { return copyRectOK; }
  const rtp::MediaFormat& mediaFormat() const { return format; }

 private:
  void writeColourMap();

  rtp::VideoEncoderCallback* cb;  // not owned
  rtp::MediaFormat format;
  std::array<uint8_t, 26> frameHeaderState{};
  int encoding = 0;
  bool copyRectOK = false;
  std::optional<PixelFormat> viewerPF;
  std::unique_ptr<PayloadWriter> payloads;

  PixelBuffer* pb = nullptr;  // not owned; the current frame's
  PixelBuffer* nativePb = nullptr;
  int mapFirst = 0, mapEnd = 0;
  Region copied;
  plat::Point copyDelta;
  Region changed;
  bool mapPending = false;
  std::vector<Rect> copyBoxes;  // in sending order
  size_t copyNext = 0;
  std::unique_ptr<RegionTileIterator> tiles;
};

// Adds the Opus, L16 and L24 encoder factories to rtp::AudioEncoderMgr, in
// that order; factories already listed stay where they are.
void registerAudioEncoders();

}  // namespace rfb
