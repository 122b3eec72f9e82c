/*
 * Writes each message as one frame: startMsg opens it on the framing stream, the caller fills it,
 * and endMsg closes it.
 */
#include "ft/ProxyMsgWriter.h"

#include "plat/Exception.h"

namespace ft {

ProxyMsgWriter::ProxyMsgWriter(rdr::OutStream* os)
    : rfb::MsgWriter(nullptr, &framed_), framed_(os) {}

ProxyMsgWriter::~ProxyMsgWriter() = default;

rdr::OutStream* ProxyMsgWriter::startExtensionMsg(const char*) {
  return startMsg(-1);
}

int ProxyMsgWriter::maxExtensionPayload(const char*) {
  // One PDU is one frame.
  return rdr::OutStreamV4::kMaxFrame;
}

void ProxyMsgWriter::writeEnableExtension(const char*, bool) {
  // Type 17 is not -1, so this call trips the assert in startMsg.
  startMsg(17);
}

rdr::OutStream* ProxyMsgWriter::startMsg(int type) {
  PLAT_ASSERT(type == -1);
  framed_.startMsg();
  return &framed_;
}

void ProxyMsgWriter::endMsg(bool flush) {
  framed_.endMsg(flush);
}

}  // namespace ft
