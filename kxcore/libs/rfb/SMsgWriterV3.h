#pragma once

#include <memory>
#include <span>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/NullOutStream.h"
#include "rfb/SMsgWriter.h"

namespace rfb {

// Generation 3 (RFB 3.3, 3.7, 3.8): unframed messages, a type byte first,
// framebuffer updates announced with a rectangle count. Extension, close
// and sync messages cannot travel and are dropped.
class SMsgWriterV3 : public SMsgWriter {
 public:
  // os: the connection's output stream; not owned.
  SMsgWriterV3(SConnection* conn, rdr::OutStream* os);
  ~SMsgWriterV3() override;

  void writeEnableExtension(const char* name, bool enabled) override;
  rdr::OutStream* startExtensionMsg(const char* name) override;
  int maxExtensionPayload(const char* name) override;
  void writeClose(const ConnClose& reason) override;
  void writeSync(uint32_t id, bool isReply) override;
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  void writeServerInit() override;

  void writeFramebufferUpdateStart(const UpdateInfo& ui, int extraRects) override;
  // Buffers the update until its end, when the count is known. More than
  // 65535 rectangles (counted or not) go as several updates.
  void writeFramebufferUpdateStartUncounted() override;
  void writeFramebufferUpdateEnd() override;

  // EncoderCallback: an empty Raw rectangle keeps the announced count true;
  // boxes are cut to at most MaxRectV3.
  void writeEmptyRect() override;
  std::span<const RgnRect> getRects(const Region& region) override;

  // The rectangle limit of this writer (from MaxRectV3).
  int maxRectWidth() const { return maxRectW; }
  int maxRectHeight() const { return maxRectH; }
  // The stream the next message goes to.
  void setOutStream(rdr::OutStream* s);

 protected:
  void writeRectHeader(const Rect& r, int encoding, bool relative) override;
  void finishRect(bool flush) override;
  // One list for the socket's writer, built once per recording: the same
  // bytes as the rectangles one by one.
  bool replayWhole(const std::shared_ptr<const void>& owner, const RectRecorder& recorder) override;

 private:
  std::unique_ptr<rdr::NullOutStream> nullStream;
  std::unique_ptr<rdr::MemOutStream> bufferStream;
  rdr::OutStream* realOS;  // not owned; the connection's output
  int nRectsInUpdate = 0;
  int nRectsInHeader = 0;
  int maxRectW;
  int maxRectH;
  std::vector<RgnRect> rectList;
  // Where each buffered rectangle begins in bufferStream.
  std::vector<int> rectStarts;
};

}  // namespace rfb
