#pragma once

#include <memory>

#include "rfbenc/Encoder.h"

namespace rfb {

// Encoding 21: each rectangle is one baseline JPEG image of the native
// framebuffer as RGB, translated a row at a time unless the library reads
// the native layout itself. The images of one connection form
// an abbreviated stream: up to generation 5 tables travel only when they
// change; from generation 6 on they never travel and each image starts
// with a quality byte from which the peer rebuilds them.
class JpegEncoder : public Encoder {
 public:
  // forJrle: the JPEG part of JRLE, which never writes a JFIF marker. The
  // quality starts at "JpegQuality".
  JpegEncoder(EncoderCallback* writer, int encoding, bool forJrle = false);
  ~JpegEncoder() override;
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  // Boxes widened to the 16 x 16 grid through origin.
  void alignRegion(Region& region, const plat::Point& origin) override;
  // Library failures raise JpegException; a rectangle outside nativePb is
  // refused before anything is written.
  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // u16 id; for id 1 a u32 quality 0..100 (a larger one is a protocol
  // error). Other ids are ignored and the rest of their message left unread.
  bool configure(rdr::InStream& in) override;
  // The quality, and whether the next image carries the tables (it does
  // until they went once at this quality).
  std::string shareKey() const override;
  void replayed() override;
  // The same quality, its tables taken as sent (the first rectangle of the
  // update carries them when due). JRLE's JPEG part has none.
  std::unique_ptr<Encoder> twin(EncoderCallback* writer) const override;

  // q in 0..100; the next image carries new quantisation tables (up to
  // generation 5) unless q is the current quality.
  void setQuality(int q);
  int getQuality() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace rfb
