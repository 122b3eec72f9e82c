#include "rfb/SProtoV6NoRtp.h"

#include <algorithm>
#include <cstdint>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriterV6.h"
#include "rfb/SecNums.h"

namespace rfb {

namespace {

int clampToInt(int64_t v) {
  return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

SProtoV6NoRtp::SProtoV6NoRtp(SConnection& conn_)
    : SProtoV5Up(conn_, new SMsgWriterV6(&conn_, &conn_.getOutStream())) {
  conn_.supportsCopyRect = true;
  conn_.supportsDesktopResize = true;
  conn_.openMediaDgram();
}

SProtoV6NoRtp::~SProtoV6NoRtp() = default;

SMsgWriterV6& SProtoV6NoRtp::writerV6() {
  return static_cast<SMsgWriterV6&>(*writer_);
}

void SProtoV6NoRtp::writeServerInit() {
  plat::fatalAssertion(
      plat::AssertionFail("SProtoV6NoRtp::writeServerInit called", __FILE__, __LINE__));
}

void SProtoV6NoRtp::writeSetColourMapEntries(int, int, const ColourMap&) {
  plat::fatalAssertion(
      plat::AssertionFail("SProtoV6NoRtp::writeSetColourMapEntries called", __FILE__, __LINE__));
}

// Both arrive from the viewer, so they close this connection only.
bool SProtoV6NoRtp::readInitData() {
  throw plat::ProtocolError("SProtoV6NoRtp::readInitData called");
}

bool SProtoV6NoRtp::readReInitData() {
  throw plat::ProtocolError("SProtoV6NoRtp::readReInitData called");
}

bool SProtoV6NoRtp::readExtraMsg() {
  switch (msgType) {
    case 5:
      setStep(step(&SProtoV6NoRtp::readPointerEventV6));
      return true;
    case 25:
      setStep(step(&SProtoV6NoRtp::readReInitData));
      return true;
  }
  return false;
}

bool SProtoV6NoRtp::readPointerEventV6() {
  int64_t x = int32_t(is->readU32());
  int64_t y = int32_t(is->readU32());
  int mask = int(is->readU32());
  bool absolute = is->readU8() != 0;
  // A relative position counts from the top-left of this viewer's view;
  // one beyond the coordinate range stops at its edge.
  if (!absolute) {
    x += conn->viewRect.tl.x;
    y += conn->viewRect.tl.y;
  }
  setStep(nullptr);
  conn->pointerEvent(plat::Point(clampToInt(x), clampToInt(y)), mask, absolute);
  return true;
}

SProtoV6NoRtpFactory& SProtoV6NoRtpFactory::instance() {
  static SProtoV6NoRtpFactory factory;
  return factory;
}

SProto* SProtoV6NoRtpFactory::create(SConnection& conn) {
  return new SProtoV6NoRtp(conn);
}

Connection::Version SProtoV6NoRtpFactory::version(SConnection& conn) {
  // Checked before the offer too: offering 6.0 where it cannot run would
  // leave a 6.0 viewer with a connection that fails after the handshake.
  io::Io* io = conn.getIo();
  if (!io || !io->transportDetails()) return {};
  SConnCallback* cb = conn.getSCallback();
  SCipherFactoryMgr* cf = cb ? cb->cipherFactory(conn) : nullptr;
  if (!cf) return {};
  rfb::SecNums suites;
  cf->listSuites(suites, conn.ioProperties());
  if (suites.empty()) return {};
  return {6, 0};
}

}  // namespace rfb
