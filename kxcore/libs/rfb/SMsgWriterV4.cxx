#include "rfb/SMsgWriterV4.h"

#include "rfb/SConnection.h"

namespace rfb {

SMsgWriterV4::SMsgWriterV4(SConnection* conn_, rdr::OutStream* os_)
    : SMsgWriter(conn_, nullptr), framed(os_) {
  os = &framed;
}

SMsgWriterV4::~SMsgWriterV4() = default;

void SMsgWriterV4::setUnderlying(rdr::OutStream* s) {
  framed.setUnderlying(s);
}

int SMsgWriterV4::largestMessage() {
  // Each frame header takes two bytes.
  int n = largestMessageOn(framed.getUnderlying()) - 2;
  return n < 0 ? 0 : n;
}

rdr::OutStream* SMsgWriterV4::startMsg(int type) {
  framed.startMsg();
  framed.writeU16(uint16_t(type));
  return &framed;
}

void SMsgWriterV4::endMsg(bool flush) {
  framed.endMsg(flush);
}

void SMsgWriterV4::writeFramebufferUpdateStart(const UpdateInfo&, int) {
  writeFramebufferUpdateStartUncounted();
}

void SMsgWriterV4::writeFramebufferUpdateStartUncounted() {
  checkDesktopResize();
  startMsg(4);
  endMsg(false);
  writePendingCursorRect();
}

void SMsgWriterV4::writeFramebufferUpdateEnd() {
  writeDesktopSizeRect();
  startMsg(5);
  updatesSent++;
  endMsg(true);
}

void SMsgWriterV4::writeRectHeader(const Rect& r, int encoding, bool relative) {
  startMsg(int(uint16_t(encoding | 0x8000)));
  rectHeaderFields(r, relative);
}

void SMsgWriterV4::finishRect(bool flush) {
  endMsg(flush);
}

}  // namespace rfb
