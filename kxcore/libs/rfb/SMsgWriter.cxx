#include "rfb/SMsgWriter.h"

#include <algorithm>
#include <vector>

#include "plat/LogSrc.h"
#include "rdr/OutStream.h"
#include "rfb/ColourMap.h"
#include "rfb/ConnClose.h"
#include "rfb/Cursor.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/CursorWithMask.h"
#include "rfb/PixelBuffer.h"
#include "rfb/RectRecorder.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/UpdateInfo.h"
#include "rfb/WriteSetCursorCallback.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbenc/encodingNames.h"

namespace rfb {

namespace {

plat::LogSrc vlog("SMsgWriter");

constexpr int kImageBufIdealSize = 16384;

uint64_t counterAt(const std::map<int, uint64_t>& counters, int encoding) {
  auto it = counters.find(encoding);
  return it == counters.end() ? 0 : it->second;
}

}  // namespace

WriteSetCursorCallback::~WriteSetCursorCallback() = default;

SMsgWriter::SMsgWriter(SConnection* conn_, rdr::OutStream* os_)
    : MsgWriter(conn_, os_), EncoderCallback(kImageBufIdealSize) {}

SMsgWriter::~SMsgWriter() {
  if (conn->majorVersion <= 5) {
    vlog.status("framebuffer updates %llu", (unsigned long long)updatesSent);
    uint64_t total = 0;
    for (const auto& entry : encoders) {
      int e = entry.first;
      total += bytesFor(e);
      if (rectsFor(e) == 0) continue;
      vlog.status("  %s rects %llu, bytes %llu, pixels %llu", encodingName(e).str(),
                  (unsigned long long)rectsFor(e), (unsigned long long)bytesFor(e),
                  (unsigned long long)pixelsFor(e));
    }
    vlog.status("  CopyRect rects %llu, bytes %llu, pixels %llu",
                (unsigned long long)rectsFor(kEncodingCopyRect),
                (unsigned long long)bytesFor(kEncodingCopyRect),
                (unsigned long long)pixelsFor(kEncodingCopyRect));
    vlog.status("  raw bytes equivalent %llu, compression ratio %.2f",
                (unsigned long long)rawBytesEquivalent, double(rawBytesEquivalent) / double(total));
  }
  encoders.clear();
}

uint64_t SMsgWriter::bytesFor(int encoding) const {
  return counterAt(bytesByEncoding, encoding);
}

uint64_t SMsgWriter::rectsFor(int encoding) const {
  return counterAt(rectsByEncoding, encoding);
}

uint64_t SMsgWriter::pixelsFor(int encoding) const {
  return counterAt(pixelsByEncoding, encoding);
}

Encoder* SMsgWriter::getEncoder(int encoding) {
  auto it = encoders.find(encoding);
  if (it != encoders.end()) return it->second.get();
  std::unique_ptr<Encoder>& e = encoders[encoding];
  e = createEncoder(encoding, this);
  return e.get();
}

Encoder* SMsgWriter::currentEncoder() {
  Encoder* e = getEncoder(conn->currentEncoding);
  // The viewer's choice meets what this server registered.
  if (!e) throw plat::ExceptionFmt("No encoder for encoding %d", conn->currentEncoding);
  return e;
}

// Simple messages

void SMsgWriter::writeServerInit() {
  rdr::OutStream* s = startMsg(16);
  s->writeU16(uint16_t(conn->viewRect.width()));
  s->writeU16(uint16_t(conn->viewRect.height()));
  conn->clientPF.write(*s);
  conn->writeWireString8(*s, conn->desktopName.str());
  endMsg(true);
}

void SMsgWriter::writeSetColourMapEntries(int first, int count, const ColourMap& cm) {
  rdr::OutStream* s = startMsg(1);
  s->writeU8(0);
  s->writeU16(uint16_t(first));
  s->writeU16(uint16_t(count));
  for (int i = first; i < first + count; i++) {
    Rgb c;
    cm.lookup(i, &c);
    s->writeU16(uint16_t(c.red * 257));
    s->writeU16(uint16_t(c.green * 257));
    s->writeU16(uint16_t(c.blue * 257));
  }
  endMsg(true);
}

void SMsgWriter::writeBell() {
  startMsg(2);
  endMsg(true);
}

void SMsgWriter::writeServerCutText(int length, const char* text) {
  rdr::OutStream* s = startMsg(3);
  s->writeU8(0);
  s->writeU8(0);
  s->writeU8(0);
  auto [n, bytes] = conn->textToWire(length, text);
  s->writeU32(uint32_t(n));
  s->writeBytes(bytes, n);
  endMsg(true);
}

void SMsgWriter::writeDesktopName() {
  rdr::OutStream* s = startExtensionMsg("DesktopName");
  conn->writeWireString8(*s, conn->desktopName.str());
  endMsg(true);
}

// Pseudo-rectangles

void SMsgWriter::setPendingCursor(WriteSetCursorCallback* cb) {
  pendingCursor = cb;
}

bool SMsgWriter::needsPseudoRects() {
  return pendingCursor != nullptr || pendingDesktopSize;
}

void SMsgWriter::writeHeldCursor() {
  cursorHeld_ = false;
  writePendingCursorRect();
}

void SMsgWriter::writePendingCursorRect() {
  if (!pendingCursor || cursorHeld_) return;
  pendingCursor->writePendingCursor();
  pendingCursor = nullptr;
}

void SMsgWriter::checkDesktopResize() {
  // The viewer may withdraw DesktopSize after a resize was queued for it.
  if (pendingDesktopSize && !conn->supportsDesktopResize)
    throw ConnClose("Client does not support desktop resize", "NoDesktopResize",
                    ConnClose::kCodeRefusal);
}

void SMsgWriter::writeDesktopSizeRect() {
  if (!pendingDesktopSize) return;
  checkDesktopResize();
  startRect(conn->viewRect, kPseudoEncodingDesktopSize, true);
  endRect(false);
  pendingDesktopSize = false;
}

bool SMsgWriter::useAlphaCursor(const Cursor* cursor) const {
  if (conn->cursorEncoding == 0) return false;
  if (dynamic_cast<const CursorWithAlpha*>(cursor)) return true;
  return std::find(conn->peerEncs.begin(), conn->peerEncs.end(), kPseudoEncodingCursor) ==
         conn->peerEncs.end();
}

void SMsgWriter::writeSetCursor(const Cursor* cursor, const ColourMap* cm) {
  if (!pendingCursor || !cursor) return;
  const plat::Point hot = cursor->hotspot();
  // Header x, y: the hotspot; width and height: the image's.
  Rect header(hot.x, hot.y, hot.x + cursor->width(), hot.y + cursor->height());
  if (useAlphaCursor(cursor)) {
    CursorWithAlpha image(PixelFormat::rgba32(), cursor->getRect());
    cursor->toCursorWithAlpha(image);
    Encoder* enc = getEncoder(conn->losslessEncoding);
    if (!enc) throw plat::ExceptionFmt("No encoder for encoding %d", conn->losslessEncoding);
    rdr::OutStream* s = startRect(header, conn->cursorEncoding, false);
    s->writeU32(uint32_t(conn->losslessEncoding));
    enc->writeRectData(image.getRect(), *s, image.image(), image.image());
    endRect(false);
    return;
  }
  CursorWithMask image(conn->clientPF, cursor->getRect(), cm);
  cursor->toCursorWithMask(image);
  rdr::OutStream* s = startRect(header, kPseudoEncodingCursor, false);
  const int rowBytes = image.width() * (conn->clientPF.bpp / 8);
  for (int y = 0; y < image.height(); y++) {
    const Rect& r = image.getRect();
    int stride = 0;
    const uint8_t* row =
        image.image().getPixelsR(Rect(r.tl.x, r.tl.y + y, r.br.x, r.tl.y + y + 1), &stride);
    s->writeBytes(row, rowBytes);
  }
  s->writeBytes(image.mask(), int(image.maskBytes()));
  endRect(false);
}

// Rectangles

void SMsgWriter::rectHeaderFields(const Rect& r, bool relative) {
  int x = r.tl.x;
  int y = r.tl.y;
  if (relative) {
    x -= conn->viewRect.tl.x;
    y -= conn->viewRect.tl.y;
  }
  os->writeU16(uint16_t(x));
  os->writeU16(uint16_t(y));
  os->writeU16(uint16_t(r.width()));
  os->writeU16(uint16_t(r.height()));
}

rdr::OutStream* SMsgWriter::startRect(const Rect& r, int encoding, bool relative) {
  if (recorder_) return recorder_->startRect(r, encoding, relative);
  rectEncoding = encoding;
  rectStartLength = bytesWritten();
  if (encoding >= 0) {
    uint64_t pixels = uint64_t(r.area());
    if (encoding != kEncodingCopyRect) rawBytesEquivalent += pixels * (conn->clientPF.bpp / 8) + 12;
    pixelsByEncoding[encoding] += pixels;
  }
  writeRectHeader(r, encoding, relative);
  return os;
}

void SMsgWriter::endRect(bool flush) {
  if (recorder_) {
    recorder_->endRect(flush);
    return;
  }
  finishRect(flush);
  if (rectEncoding >= 0) {
    bytesByEncoding[rectEncoding] += bytesWritten() - rectStartLength;
    rectsByEncoding[rectEncoding] += 1;
  }
}

uint8_t* SMsgWriter::getImageBuf(int bytesPerPixel, int required, int requested, int* pixelCount) {
  if (recorder_) return recorder_->getImageBuf(bytesPerPixel, required, requested, pixelCount);
  return EncoderCallback::getImageBuf(bytesPerPixel, required, requested, pixelCount);
}

uint64_t SMsgWriter::bytesWritten() {
  if (recorder_) return recorder_->bytesWritten();
  return os->length();
}

int SMsgWriter::protocolMajor() {
  return conn->majorVersion;
}

void SMsgWriter::alignRegion(Region& region, const plat::Point& origin) {
  currentEncoder()->alignRegion(region, origin);
}

void SMsgWriter::writeCopyRect(const Rect& dest, const plat::Point& delta) {
  rdr::OutStream* s = startRect(dest, kEncodingCopyRect, true);
  s->writeU16(uint16_t(dest.tl.x - conn->viewRect.tl.x - delta.x));
  s->writeU16(uint16_t(dest.tl.y - conn->viewRect.tl.y - delta.y));
  endRect(false);
}

bool SMsgWriter::writeRects(const UpdateInfo& ui, PixelBuffer& pb, PixelBuffer& nativePb,
                            Region* sent) {
  writeCopies(ui);
  if (sent) *sent = ui.changed;
  return currentEncoder()->writeRects(ui.changed, pb, nativePb, sent);
}

void SMsgWriter::writeCopies(const UpdateInfo& ui) {
  // Copies go in an order that never overwrites a source before it is read:
  // bands against the vertical direction of the move, boxes within a band
  // against the horizontal one.
  const int dx = ui.copyDelta.x;
  const int dy = ui.copyDelta.y;
  std::vector<std::vector<RgnRect>> bands;
  for (const RgnRect& box : ui.copied) {
    if (bands.empty() || bands.back().front().y1 != box.y1) bands.emplace_back();
    bands.back().push_back(box);
  }
  if (dy > 0 || (dy == 0 && dx > 0)) std::reverse(bands.begin(), bands.end());
  for (auto& band : bands) {
    if (dx > 0) std::reverse(band.begin(), band.end());
    for (const RgnRect& box : band)
      writeCopyRect(Rect(box), ui.copyDelta);
  }
}

void SMsgWriter::replay(const std::shared_ptr<const RectRecorder>& recorder) {
  PLAT_ASSERT(!recorder_);
  // The recording stays unchanged while anyone holds it: a stream may send
  // from it later rather than copy it.
  const std::shared_ptr<const void> owner = recorder;
  if (replayWhole(owner, *recorder)) return;
  for (const RectRecorder* part : recorder->parts()) {
    const uint8_t* body = part->body();
    for (const RectRecorder::Entry& e : part->entries()) {
      rdr::OutStream* s = startRect(e.rect, e.encoding, e.relative);
      // One rectangle's body: far below 2 GiB.
      s->writeShared(owner, body + e.begin, int(e.end - e.begin));
      endRect(e.flush);
    }
  }
}

bool SMsgWriter::replayWhole(const std::shared_ptr<const void>&, const RectRecorder&) {
  return false;
}

bool SMsgWriter::writeRect(const Rect& r, PixelBuffer& pb, PixelBuffer& nativePb) {
  return currentEncoder()->writeRect(r, pb, nativePb);
}

}  // namespace rfb
