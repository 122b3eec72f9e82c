#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "plat/Point.h"
#include "rfb/MsgWriter.h"
#include "rfb/Rect.h"
#include "rfbenc/EncoderCallback.h"

namespace rfb {

class ColourMap;
class Cursor;
class Encoder;
class PixelBuffer;
class RectRecorder;
class Region;
class WriteSetCursorCallback;
struct UpdateInfo;

// Writes the server-to-client messages of one connection. Owns the
// connection's encoders (one per encoding number, made on first use) and is
// the callback through which they write rectangles; keeps per-encoding
// statistics and the pending cursor and desktop-size pseudo-rectangles.
//
// One framebuffer update is: writeFramebufferUpdateStart, writeRects,
// optionally one writeRect (the extra rectangle), writeFramebufferUpdateEnd.
// Other messages go between updates only.
class SMsgWriter : public MsgWriter, public EncoderCallback {
 public:
  SMsgWriter(SConnection* conn, rdr::OutStream* os);
  // Logs the statistics (generations up to 5) and deletes the encoders.
  ~SMsgWriter() override;

  virtual void writeServerInit();
  virtual void writeSetColourMapEntries(int first, int count, const ColourMap& cm);
  virtual void writeBell();
  virtual void writeServerCutText(int length, const char* text);
  virtual void writeDesktopName();
  virtual void setPendingCursor(WriteSetCursorCallback* cb);
  // Writes the cursor pseudo-rectangle when called for the pending cursor
  // at the start of an update; otherwise nothing.
  virtual void writeSetCursor(const Cursor* cursor, const ColourMap* cm);
  // While held, the pending cursor waits for writeHeldCursor: the
  // rectangles of a recording were compressed before it, and its body may
  // continue the stream they began, so it must follow them on the wire.
  void holdCursor(bool held) { cursorHeld_ = held; }
  void writeHeldCursor();
  virtual bool needsPseudoRects();
  virtual void alignRegion(Region& region, const plat::Point& origin);
  // Raises ConnClose "NoDesktopResize" when a desktop size is pending for a
  // viewer that no longer supports resizing.
  virtual void writeFramebufferUpdateStart(const UpdateInfo& ui, int extraRects) = 0;
  virtual void writeFramebufferUpdateStartUncounted() = 0;
  virtual void writeFramebufferUpdateEnd() = 0;
  // The copies, then the changed region through the current encoder; *sent
  // becomes what was written of it.
  virtual bool writeRects(const UpdateInfo& ui, PixelBuffer& pb, PixelBuffer& nativePb,
                          Region* sent);
  virtual bool writeRect(const Rect& r, PixelBuffer& pb, PixelBuffer& nativePb);
  virtual void writeCopyRect(const Rect& dest, const plat::Point& delta);
  // The copies of ui, in the order writeRects writes them.
  void writeCopies(const UpdateInfo& ui);

  // While a recorder is set, the rectangles of the encoders go to it and
  // not to the stream: an encoding that runs on another thread, while this
  // thread goes on with the other messages. replay then writes them, in an
  // update that writeFramebufferUpdateStart began, as they would have gone.
  // The recorder: not owned.
  void setRecorder(RectRecorder* recorder) { recorder_ = recorder; }
  void replay(const std::shared_ptr<const RectRecorder>& recorder);
  // The size of a rectangle header as generation 3 writes it, for a
  // recorder's byte count; only generation 3 encodes on another thread.
  int rectHeaderBytes() const { return 12; }

  // EncoderCallback.
  rdr::OutStream* startRect(const Rect& r, int encoding, bool relative) override;
  void endRect(bool flush) override;
  uint8_t* getImageBuf(int bytesPerPixel, int required, int requested, int* pixelCount) override;
  uint64_t bytesWritten() override;
  int protocolMajor() override;

  // The encoder for a number, made on first use (null cached too).
  Encoder* getEncoder(int encoding);
  // The encoder of the connection's current encoding; raises when there is
  // none.
  Encoder* currentEncoder();

  // Set by the server core when the framebuffer size changes.
  bool pendingDesktopSize = false;

  uint64_t getUpdatesSent() const { return updatesSent; }
  uint64_t getRawBytesEquivalent() const { return rawBytesEquivalent; }
  uint64_t bytesFor(int encoding) const;
  uint64_t rectsFor(int encoding) const;
  uint64_t pixelsFor(int encoding) const;

 protected:
  // All of a recording's rectangles in one write, owner keeping it: false
  // when this writer or its stream cannot, and replay writes them one by
  // one. Here: false.
  virtual bool replayWhole(const std::shared_ptr<const void>& owner, const RectRecorder& recorder);
  // The header of a rectangle in this generation's form.
  virtual void writeRectHeader(const Rect& r, int encoding, bool relative) = 0;
  virtual void finishRect(bool flush) = 0;
  // Writes the pending cursor (the first rectangle of an update).
  void writePendingCursorRect();
  void checkDesktopResize();
  void writeDesktopSizeRect();
  void rectHeaderFields(const Rect& r, bool relative);
  void writeCursorBody(const Cursor* cursor, const ColourMap* cm, bool alphaForm,
                       const Rect& image);
  bool useAlphaCursor(const Cursor* cursor) const;

  std::map<int, std::unique_ptr<Encoder>> encoders;
  uint64_t rectStartLength = 0;
  int rectEncoding = 0;
  uint64_t updatesSent = 0;
  uint64_t rawBytesEquivalent = 0;
  std::map<int, uint64_t> bytesByEncoding;
  std::map<int, uint64_t> rectsByEncoding;
  std::map<int, uint64_t> pixelsByEncoding;
  WriteSetCursorCallback* pendingCursor = nullptr;  // not owned
  RectRecorder* recorder_ = nullptr;                // not owned
  bool cursorHeld_ = false;
};

}  // namespace rfb
