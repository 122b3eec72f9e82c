#include "rfb/SMsgWriterV3.h"

#include <algorithm>

#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/Point.h"
#include "rfb/RectRecorder.h"
#include "rfb/Region.h"
#include "rfb/SConnection.h"
#include "rfb/UpdateInfo.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/encodingNames.h"

namespace rfb {

namespace {

constexpr int kDefaultMaxRectWidth = 1920;
constexpr int kDefaultMaxRectHeight = 64;
// The update header counts its rectangles in 16 bits.
constexpr int kMaxRectsPerUpdate = 65535;

plat::String defaultMaxRect() {
  plat::DString text(plat::kFmt, "%d,%d", kDefaultMaxRectWidth, kDefaultMaxRectHeight);
  return plat::String(text.str());
}

plat::StringParameter maxRectV3("MaxRectV3", "Maximum Rect size for RFB protocol version 3",
                                defaultMaxRect().str());

int16_t clamp16(int v) {
  return int16_t(std::clamp(v, -32768, 32767));
}

}  // namespace

SMsgWriterV3::SMsgWriterV3(SConnection* conn_, rdr::OutStream* os_)
    : SMsgWriter(conn_, os_), realOS(os_) {
  plat::Point size;
  // Text that does not parse, and sizes that cannot tile, give the default.
  if (!plat::Point::tryParse(size, maxRectV3.getValueStr().str()) || size.x < 1 || size.y < 1)
    size = plat::Point(kDefaultMaxRectWidth, kDefaultMaxRectHeight);
  maxRectW = size.x;
  maxRectH = size.y;
}

SMsgWriterV3::~SMsgWriterV3() = default;

void SMsgWriterV3::setOutStream(rdr::OutStream* s) {
  if (os == realOS) os = s;
  realOS = s;
}

void SMsgWriterV3::writeEnableExtension(const char*, bool) {}

rdr::OutStream* SMsgWriterV3::startExtensionMsg(const char*) {
  if (!nullStream) nullStream = std::make_unique<rdr::NullOutStream>();
  return nullStream.get();
}

int SMsgWriterV3::maxExtensionPayload(const char*) {
  return 0;
}

void SMsgWriterV3::writeClose(const ConnClose&) {}

void SMsgWriterV3::writeSync(uint32_t, bool) {}

rdr::OutStream* SMsgWriterV3::startMsg(int type) {
  PLAT_ASSERT(os == realOS);
  os->writeU8(uint8_t(type));
  return os;
}

void SMsgWriterV3::endMsg(bool flush) {
  if (flush) os->flush();
}

void SMsgWriterV3::writeServerInit() {
  os->writeU16(uint16_t(conn->viewRect.width()));
  os->writeU16(uint16_t(conn->viewRect.height()));
  conn->clientPF.write(*os);
  conn->writeWireString32(*os, conn->desktopName.str());
  endMsg(true);
}

void SMsgWriterV3::writeFramebufferUpdateStart(const UpdateInfo& ui, int extraRects) {
  Encoder* enc = currentEncoder();
  int nRects = enc->countRects(ui.changed);
  PLAT_ASSERT(nRects >= 0);
  int total = nRects + ui.copied.numRects() + extraRects + (pendingCursor ? 1 : 0) +
              (pendingDesktopSize ? 1 : 0);
  if (total > kMaxRectsPerUpdate) {
    // Too many for one header: buffered and cut into several updates.
    writeFramebufferUpdateStartUncounted();
    return;
  }
  checkDesktopResize();
  rdr::OutStream* s = startMsg(0);
  s->writeU8(0);
  s->writeU16(uint16_t(total));
  nRectsInUpdate = 0;
  nRectsInHeader = total;
  writePendingCursorRect();
}

void SMsgWriterV3::writeFramebufferUpdateStartUncounted() {
  checkDesktopResize();
  nRectsInUpdate = nRectsInHeader = 0;
  if (!bufferStream) bufferStream = std::make_unique<rdr::MemOutStream>();
  os = bufferStream.get();
  rectStarts.clear();
  writePendingCursorRect();
}

void SMsgWriterV3::writeFramebufferUpdateEnd() {
  writeDesktopSizeRect();
  PLAT_ASSERT(!nRectsInHeader || nRectsInUpdate == nRectsInHeader);
  if (os == bufferStream.get()) {
    os = realOS;
    // Never more rectangles than the header can count: each run of
    // kMaxRectsPerUpdate goes as an update of its own.
    const char* data = static_cast<const char*>(bufferStream->data());
    int first = 0;
    do {
      int count = std::min(nRectsInUpdate - first, kMaxRectsPerUpdate);
      int from = first == 0 ? 0 : rectStarts[size_t(first)];
      int next = first + count;
      int to = next < nRectsInUpdate ? rectStarts[size_t(next)] : int(bufferStream->length());
      os->writeU8(0);
      os->writeU8(0);
      os->writeU16(uint16_t(count));
      os->writeBytes(data + from, to - from);
      first = next;
    } while (first < nRectsInUpdate);
    bufferStream->reset();
    rectStarts.clear();
  }
  updatesSent++;
  endMsg(true);
}

void SMsgWriterV3::writeRectHeader(const Rect& r, int encoding, bool relative) {
  if (os == bufferStream.get()) rectStarts.push_back(int(bufferStream->length()));
  nRectsInUpdate++;
  PLAT_ASSERT(!nRectsInHeader || nRectsInUpdate <= nRectsInHeader);
  rectHeaderFields(r, relative);
  os->writeU32(uint32_t(encoding));
}

void SMsgWriterV3::finishRect(bool flush) {
  if (flush) os->flush();
}

bool SMsgWriterV3::replayWhole(const std::shared_ptr<const void>& owner,
                               const RectRecorder& recorder) {
  // Not into the buffer of an update cut in several.
  if (os != realOS || recorder.headerBytes() != rectHeaderBytes()) return false;
  const RectRecorder::Wire& wire = recorder.wire(conn->viewRect.tl);
  if (nRectsInHeader && nRectsInUpdate + wire.rects > nRectsInHeader) return false;
  if (!os->writeSharedList(owner, wire.pieces)) return false;
  nRectsInUpdate += wire.rects;
  const uint64_t pixelBytes = uint64_t(conn->clientPF.bpp / 8);
  for (const RectRecorder::Wire::Count& c : wire.counts) {
    if (c.encoding < 0) continue;
    if (c.encoding != kEncodingCopyRect) rawBytesEquivalent += c.pixels * pixelBytes + 12 * c.rects;
    pixelsByEncoding[c.encoding] += c.pixels;
    bytesByEncoding[c.encoding] += c.bytes;
    rectsByEncoding[c.encoding] += c.rects;
  }
  return true;
}

void SMsgWriterV3::writeEmptyRect() {
  startRect(Rect(0, 0, 0, 0), 0, false);
  endRect(false);
}

std::span<const RgnRect> SMsgWriterV3::getRects(const Region& region) {
  rectList.clear();
  for (const RgnRect& box : region) {
    for (int y = box.y1; y < box.y2; y += maxRectH) {
      int y2 = std::min<int>(box.y2, y + maxRectH);
      for (int x = box.x1; x < box.x2; x += maxRectW) {
        int x2 = std::min<int>(box.x2, x + maxRectW);
        rectList.push_back(RgnRect{clamp16(x), clamp16(y), clamp16(x2), clamp16(y2)});
      }
    }
  }
  return {rectList.data(), rectList.size()};
}

}  // namespace rfb
