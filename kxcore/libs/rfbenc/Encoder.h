#pragma once

#include <memory>
#include <string>

#include "plat/NonCopyable.h"
#include "plat/Point.h"
#include "rfb/Rect.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class EncoderCallback;
class PixelBuffer;
class Region;

// One RFB encoding on one connection (or one RTP video stream). Its owner
// makes it on first use through the registry and keeps it for the life of
// the connection, so state such as compression dictionaries carries from
// rectangle to rectangle until reset.
//
// pb is the framebuffer in the viewer's pixel format; nativePb is the
// server's own buffer. Exceptions of the stream or of a codec pass through
// unchanged.
class Encoder : plat::NonCopyable {
 public:
  // writer: not owned; owns this encoder and outlives it.
  Encoder(EncoderCallback* writer, int encoding);
  virtual ~Encoder();

  // Widens the region about to be sent to suit the encoder; default nothing.
  virtual void alignRegion(Region& region, const plat::Point& origin);
  // How many rectangles writeRects emits for the region: by default the
  // number of boxes the writer's getRects gives.
  virtual int countRects(const Region& region);
  // One writeRect per box of the writer's getRects, in order; true. An
  // encoder that sends less reduces *sent to what it wrote.
  virtual bool writeRects(const Region& region, PixelBuffer& pb, PixelBuffer& nativePb,
                          Region* sent);
  // The header through the writer's startRect (relative to the view),
  // writeRectData, endRect(false); true.
  virtual bool writeRect(const Rect& rect, PixelBuffer& pb, PixelBuffer& nativePb);
  // The body of one rectangle: everything after its header.
  virtual void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                             PixelBuffer& nativePb) = 0;
  // Forgets what carries from one rectangle to the next, so a peer that has
  // reset too can decode the next one; default nothing.
  virtual void reset();
  // Reads settings the viewer sent for this encoding; false while they are
  // incomplete (call again with more data). Default: reads nothing, true.
  virtual bool configure(rdr::InStream& in);
  // What, besides the pixels, the protocol generation and the viewer's
  // pixel format, decides the bytes writeRects writes next: connections
  // whose encoders give the same text may send one recording in place of
  // encoding each. Empty (the default): the bytes also depend on what this
  // encoder sent before, so nothing is shared.
  virtual std::string shareKey() const;
  // Another encoder's recording for this shareKey went out in place of
  // this one's own output: take on what writing it would have left behind.
  virtual void replayed();
  // A new encoder, writing through writer, that encodes rectangles as this
  // one would once it has sent the first rectangle of the update under way:
  // the later rectangles of a large update can then be encoded at once on
  // other threads into the same bytes. Null (the default): there is none.
  // Only encoders whose writeRects is the default have one.
  virtual std::unique_ptr<Encoder> twin(EncoderCallback* writer) const;

  // Until the next call, frame's pixels stay as they are while frame is
  // held: an encoder that writes pixels of frame unchanged may hand the
  // stream frame's own memory, kept by frame, in place of a copy. Null:
  // nothing is kept. Default: nothing.
  virtual void shareFrom(std::shared_ptr<PixelBuffer> frame);

  EncoderCallback* getWriter() const { return writer; }
  int getEncoding() const { return encoding; }

 protected:
  EncoderCallback* writer;  // not owned; owns this encoder
  int encoding;             // the number announced in rectangle headers
};

// Makes an encoder for encoding.
using EncoderFactory = std::unique_ptr<Encoder> (*)(EncoderCallback* writer, int encoding);

}  // namespace rfb
