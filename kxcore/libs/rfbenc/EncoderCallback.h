#pragma once

#include <cstdint>
#include <span>

#include "plat/NonCopyable.h"
#include "rfb/Rect.h"
#include "rfb/RgnRect.h"

namespace rdr {
class OutStream;
}

namespace rfb {

class Region;

// What an encoder needs of its owner (the message writer, or the RTP video
// payload writer): rectangle headers, scratch pixel memory, the byte count
// and the protocol generation.
class EncoderCallback : plat::NonCopyable {
 public:
  // idealSize: bytes of scratch memory getImageBuf hands out when the
  // encoder asks for more than it needs.
  explicit EncoderCallback(int idealSize = 0) : imageBufIdealSize(idealSize) {}
  virtual ~EncoderCallback();

  // One rectangle that countRects announced but that will not be sent;
  // default nothing.
  virtual void writeEmptyRect();
  // Writes the rectangle header and returns the stream for the body;
  // default null.
  virtual rdr::OutStream* startRect(const Rect& rect, int encoding, bool relative);
  // Ends the rectangle; default nothing.
  virtual void endRect(bool flush);
  // Scratch memory owned by the callback, at least bytesPerPixel * required
  // bytes and, up to the ideal size, bytesPerPixel * requested.
  // *pixelCount (when given) receives the pixels it holds. Contents are
  // undefined; valid until the next call.
  virtual uint8_t* getImageBuf(int bytesPerPixel, int required, int requested, int* pixelCount);
  // Bytes written to the connection so far; default 0.
  virtual uint64_t bytesWritten();
  // Protocol generation of the connection (3 to 6); default 4.
  virtual int protocolMajor();
  // The boxes in which the region is to be sent: by default the region's
  // own (a single-box region is its extents). Valid until the next call.
  virtual std::span<const RgnRect> getRects(const Region& region);

  // When set, scratch memory is zeroed before it is freed.
  void setImageBufWipe(bool wipe) { imageBufWipe = wipe; }
  int imageBufSize() const { return imageBufCapacity; }
  int idealImageBufSize() const { return imageBufIdealSize; }

 protected:
  int imageBufIdealSize;
  int imageBufCapacity = 0;
  uint8_t* imageBuf = nullptr;  // owned; new[]
  bool imageBufWipe = false;
};

}  // namespace rfb
