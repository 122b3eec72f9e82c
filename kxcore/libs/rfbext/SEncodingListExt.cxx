#include "rfbext/SEncodingListExt.h"

#include <cstdint>
#include <cstring>

#include "rdr/OutStream.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"
#include "rfbenc/encoderRegistry.h"

namespace rfbext {

SEncodingListExt::SEncodingListExt() = default;
SEncodingListExt::~SEncodingListExt() = default;

const char* SEncodingListExt::name() const {
  return "EncodingList";
}

bool SEncodingListExt::readMessage(rdr::InStream&, rfb::Connection&) {
  return true;
}

void SEncodingListExt::peerExtensionEnabled(rfb::Connection& conn, const char* name, bool enabled) {
  if (!enabled || !name || strcmp(name, "EncodingList") != 0) return;
  if (!(conn.majorVersion <= 5 || (conn.majorVersion == 6 && conn.minorVersion < 0))) return;
  std::span<const int> encodings = rfb::registeredEncodings();
  rfb::MsgWriter* mw = conn.writer();
  if (!mw) return;
  rdr::OutStream* os = mw->startExtensionMsg("EncodingList");
  os->writeU32(uint32_t(encodings.size()));
  for (int e : encodings)
    os->writeU32(uint32_t(e));
  mw->endMsg(true);
}

}  // namespace rfbext
