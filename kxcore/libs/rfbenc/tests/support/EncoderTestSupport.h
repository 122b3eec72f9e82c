#pragma once

// What the encoder tests share: a writer that records rectangles, pixel
// sources (synthetic and the shared screen frames), the viewer formats, and
// decoders written from the RFB encodings' wire forms.

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/EncoderCallback.h"

namespace enctest {

// A malformed body.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Records each rectangle's header values and body, all in one stream.
class RecordingWriter : public rfb::EncoderCallback {
 public:
  explicit RecordingWriter(int major = 4) : EncoderCallback(16384), major_(major) {}

  struct Rect {
    rfb::Rect rect;
    int encoding;
    int begin;  // body offsets in out
    int end;
  };

  rdr::OutStream* startRect(const rfb::Rect& r, int encoding, bool) override {
    rects.push_back({r, encoding, int(out.length()), -1});
    return &out;
  }
  void endRect(bool) override { rects.back().end = int(out.length()); }
  void writeEmptyRect() override { emptyRects++; }
  uint64_t bytesWritten() override { return out.length(); }
  int protocolMajor() override { return major_; }

  std::vector<uint8_t> body(size_t i) const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(out.data());
    return std::vector<uint8_t>(p + rects.at(i).begin, p + rects.at(i).end);
  }
  std::vector<uint8_t> all() const {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(out.data());
    return std::vector<uint8_t>(p, p + const_cast<rdr::MemOutStream&>(out).length());
  }

  rdr::MemOutStream out;
  std::vector<Rect> rects;
  int emptyRects = 0;

 private:
  int major_;
};

struct ViewerFormat {
  const char* name;
  rfb::PixelFormat pf;
};
// rgb888 at 32 bpp in both byte orders at depth 24 and 32, the same with
// the colour in the high bytes, rgb565 in both orders, bgr233 and pal8.
const std::vector<ViewerFormat>& viewerFormats();
// The true-colour ones among them.
std::vector<ViewerFormat> trueColourFormats();
// pb as a viewer in pf sees it.
std::unique_ptr<rfb::TransPixelBuffer> viewedAs(const rfb::PixelFormat& pf, rfb::PixelBuffer* pb);

// The pixels of r in pb, as pb holds them.
std::vector<uint8_t> pixelsOf(rfb::PixelBuffer& pb, const rfb::Rect& r);

// A buffer in pf filled with a mix of content: flat areas, few-colour
// text-like blocks, runs, gradients and noise, from the seed.
std::unique_ptr<rfb::ManagedPixelBuffer> syntheticBuffer(const rfb::PixelFormat& pf, int w, int h,
                                                         uint32_t seed);
// Fills r of pb with pixels from a generator of distinct colours (index i
// gives colour i), in the order given by indexes (row by row).
void paintIndexes(rfb::ManagedPixelBuffer& pb, const rfb::Rect& r, const std::vector<int>& idx);
// Distinct pixel i of pf (for i below the format's colour count).
uint32_t distinctPixel(const rfb::PixelFormat& pf, int i);
void putPixel(rfb::ManagedPixelBuffer& pb, int x, int y, uint32_t pixel);

// The pixels of a binary PPM ("P6", maxval 255, sides up to 16384) as RGB
// bytes, row by row; empty when the file is missing or malformed. The
// frame readers of the tests and of the static desktop share it.
std::vector<uint8_t> readPpm(const std::string& path, int* w, int* h);

// The frame ZEL_SHARED_DIR "/frames/<name>.ppm" in the native format, or
// null when the file is absent.
std::unique_ptr<rfb::ManagedPixelBuffer> loadFrame(const std::string& name);
const std::vector<std::string>& frameNames();

// CPIXEL size and first byte within a pixel as held in memory.
struct CpixelForm {
  int size;
  int offset;
};
CpixelForm cpixelForm(const rfb::PixelFormat& pf, int protocolMajor);

// Decoders: each returns the w x h pixels as held in memory, and fails on
// bodies that are malformed or longer than the pixels need.
std::vector<uint8_t> decodeRaw(const std::vector<uint8_t>& body, int w, int h, int bytesPP);
// subencodings (when given) receives each tile's subencoding byte.
std::vector<uint8_t> decodeHextile(const std::vector<uint8_t>& body, int w, int h, int bytesPP,
                                   std::vector<uint8_t>* subencodings = nullptr);
std::vector<uint8_t> decodeTrle(const std::vector<uint8_t>& body, int w, int h,
                                const rfb::PixelFormat& pf, int protocolMajor,
                                std::vector<uint8_t>* subencodings = nullptr);

// One inflate stream for a connection's ZRLE rectangles.
class ZrlePeer {
 public:
  ZrlePeer();
  ~ZrlePeer();
  ZrlePeer(const ZrlePeer&) = delete;
  ZrlePeer& operator=(const ZrlePeer&) = delete;
  std::vector<uint8_t> decode(const std::vector<uint8_t>& body, int w, int h,
                              const rfb::PixelFormat& pf, int protocolMajor, bool lengthPrefix,
                              std::vector<uint8_t>* subencodings = nullptr);
  // The decompressed tile data of one body.
  std::vector<uint8_t> inflateBody(const std::vector<uint8_t>& body, bool lengthPrefix);

 private:
  z_stream zs;
};

// One zstd stream for a connection's ZRLE2 rectangles.
class Zrle2Peer {
 public:
  Zrle2Peer();
  ~Zrle2Peer();
  Zrle2Peer(const Zrle2Peer&) = delete;
  Zrle2Peer& operator=(const Zrle2Peer&) = delete;
  // filterFlags (when given) receives each tile's filter flags.
  std::vector<uint8_t> decode(const std::vector<uint8_t>& body, int w, int h,
                              const rfb::PixelFormat& pf, int protocolMajor, bool lengthPrefix,
                              std::vector<uint8_t>* filterFlags = nullptr);
  std::vector<uint8_t> decompressBody(const std::vector<uint8_t>& body, bool lengthPrefix);
  // Frames that ended while decompressing.
  int framesEnded = 0;

 private:
  ZSTD_DStream* ds;
};

}  // namespace enctest
