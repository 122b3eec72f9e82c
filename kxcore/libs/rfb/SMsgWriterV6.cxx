#include "rfb/SMsgWriterV6.h"

#include <cstring>

#include "plat/Exception.h"
#include "rdr/OutStream.h"
#include "rfb/Cursor.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/SConnection.h"
#include "rfb/WriteSetCursorCallback.h"
#include "rfbenc/Encoder.h"

namespace rfb {

namespace {

// The server never calls these in this generation.
[[noreturn]] void refused() {
  PLAT_ASSERT_DETAIL(false, "unsupported");
  __builtin_unreachable();
}

}  // namespace

SMsgWriterV6::SMsgWriterV6(SConnection* conn_, rdr::OutStream* os_) : SMsgWriterV5(conn_, os_) {}

SMsgWriterV6::~SMsgWriterV6() = default;

void SMsgWriterV6::writeServerInit() {
  refused();
}

void SMsgWriterV6::writeSetColourMapEntries(int, int, const ColourMap&) {
  refused();
}

void SMsgWriterV6::writeFramebufferUpdateStartUncounted() {
  refused();
}

void SMsgWriterV6::writeFramebufferUpdateEnd() {
  refused();
}

bool SMsgWriterV6::writeRect(const Rect&, PixelBuffer&, PixelBuffer&) {
  refused();
}

void SMsgWriterV6::writeCopyRect(const Rect&, const plat::Point&) {
  refused();
}

void SMsgWriterV6::alignRegion(Region&, const plat::Point&) {}

void SMsgWriterV6::setPendingCursor(WriteSetCursorCallback* cb) {
  if (cb) cb->writePendingCursor();
}

void SMsgWriterV6::writeSetCursor(const Cursor* cursor, const ColourMap*) {
  if (!cursor) return;
  const Rect& r = cursor->getRect();
  CursorWithAlpha image(PixelFormat::rgba32(), r);
  cursor->toCursorWithAlpha(image);
  Encoder* enc = getEncoder(conn->losslessEncoding);
  if (!enc) throw plat::ExceptionFmt("No encoder for encoding %d", conn->losslessEncoding);
  rdr::OutStream* s = startMsg(26);
  s->writeU32(uint32_t(r.tl.x));
  s->writeU32(uint32_t(r.tl.y));
  s->writeU32(uint32_t(r.br.x));
  s->writeU32(uint32_t(r.br.y));
  s->writeU32(uint32_t(conn->losslessEncoding));
  enc->writeRectData(image.getRect(), *s, image.image(), image.image());
  endMsg(true);
}

void SMsgWriterV6::writeSdp(rdr::OutStream* s, const char* sdp) {
  size_t n = sdp ? strlen(sdp) : 0;
  if (n > size_t(kMaxSdpLength)) n = kMaxSdpLength;
  s->writeU32(uint32_t(n));
  s->writeBytes(sdp, int(n));
}

void SMsgWriterV6::writeServerInitV6(const char* sdp, bool flag) {
  rdr::OutStream* s = startMsg(16);
  // The name goes as it is, without the wire conversions of older viewers.
  const char* name = conn->desktopName.str();
  size_t n = strlen(name);
  if (n > 255) n = 255;
  s->writeU8(uint8_t(n));
  s->writeBytes(name, int(n));
  s->writeU8(flag ? 1 : 0);
  writeSdp(s, sdp);
  endMsg(true);
}

void SMsgWriterV6::writeMediaDescription(bool isOffer, const char* sdp, bool provisional) {
  rdr::OutStream* s = startMsg(25);
  s->writeU8(isOffer ? 1 : 0);
  if (!isOffer) s->writeU8(provisional ? 1 : 0);
  writeSdp(s, sdp);
  endMsg(true);
}

}  // namespace rfb
