#include "rfb/MsgWriter.h"

#include <climits>

#include "plat/String.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"

namespace rfb {

MsgWriter::MsgWriter(SConnection* conn_, rdr::OutStream* os_) : conn(conn_), os(os_) {}

MsgWriter::~MsgWriter() = default;

int MsgWriter::largestMessageOn(rdr::OutStream* s) {
  if (auto* mem = dynamic_cast<rdr::MemOutStream*>(s)) {
    if (mem->getMaxSize() > 0) return mem->getMaxSize() - mem->length();
  }
  return INT_MAX;
}

int MsgWriter::largestMessage() {
  return largestMessageOn(os);
}

void MsgWriter::writeEnableExtension(const char* name, bool enabled) {
  rdr::OutStream* s = startMsg(17);
  conn->writeWireString8(*s, name);
  s->writeU8(enabled ? 1 : 0);
  endMsg(true);
}

rdr::OutStream* MsgWriter::startExtensionMsg(const char* name) {
  rdr::OutStream* s = startMsg(18);
  conn->writeWireString8(*s, name);
  return s;
}

int MsgWriter::maxExtensionPayload(const char* name) {
  int n = largestMessage() - 3 - plat::strLen(name);
  return n < 0 ? 0 : n;
}

void MsgWriter::writeClose(const ConnClose& reason) {
  rdr::OutStream* s = startMsg(19);
  conn->writeWireString8(*s, reason.message());
  s->writeU8(reason.code() & 1);
  s->writeU8((reason.code() >> 1) & 1);
  conn->writeWireString8(*s, reason.type());
  endMsg(true);
}

void MsgWriter::writeSync(uint32_t id, bool isReply) {
  rdr::OutStream* s = startMsg(20);
  s->writeU32(id);
  s->writeU8(isReply ? 1 : 0);
  endMsg(true);
}

}  // namespace rfb
