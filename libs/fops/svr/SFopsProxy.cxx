#include "fops/svr/SFopsProxy.h"

#include <cstring>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"

namespace fops {

namespace {

plat::LogSrc vlog("SFopsConnProcess");

const char kViewerMsg[] = "CFops";

}  // namespace

SFopsProxy::SFopsProxy(io::MsgIpc* channel, rfb::Connection* conn)
    : channel_(channel), conn_(conn) {
  fromProgram_.reserve(256);
  channel_->addReader("fops", this);
  setIpc(channel_);
}

SFopsProxy::~SFopsProxy() = default;

bool SFopsProxy::relayToProgram(rdr::InStream& is) {
  if (atMsgStart_) {
    toProgram_ = &channel_->writeMsg("fops");
    atMsgStart_ = false;
  }
  while (!is.atEnd()) {
    if (is.nUnread() == 0 && !is.check(false, 1)) return false;
    const int n = is.nUnread();
    toProgram_->writeBytes(is.getPtr(), n);
    is.skip(n);
    is.setCheckpoint();
  }
  rdr::OutStreamV4* out = toProgram_;
  toProgram_ = nullptr;
  atMsgStart_ = true;
  out->endMsg(true);
  return true;
}

bool SFopsProxy::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  while (!in.atEnd()) {
    if (in.nUnread() == 0 && !in.check(false, 1)) return false;
    const size_t n = size_t(in.nUnread());
    if (fromProgram_.size() + n > kMaxProgramMsg) {
      fromProgram_.clear();
      fromProgram_.shrink_to_fit();
      // Leaving the reader closes the channel: the program is gone for the
      // viewer, who is told so, and the next message starts another.
      throw plat::ProtocolError("fops message from the program too long");
    }
    const auto* p = reinterpret_cast<const uint8_t*>(in.getPtr());
    fromProgram_.insert(fromProgram_.end(), p, p + n);
    in.skip(int(n));
    in.setCheckpoint();
  }
  writeToViewer(fromProgram_.data(), fromProgram_.size());
  fromProgram_.clear();
  if (fromProgram_.capacity() > 65536) fromProgram_.shrink_to_fit();
  return true;
}

bool SFopsProxy::writeToViewer(const uint8_t* bytes, size_t length) {
  rfb::MsgWriter* writer = conn_->writer();
  if (!writer) return false;
  if (length > size_t(writer->maxExtensionPayload(kViewerMsg))) {
    vlog.error("fops message of %zu bytes does not fit one %s message", length, kViewerMsg);
    return false;
  }
  rdr::OutStream* os = writer->startExtensionMsg(kViewerMsg);
  if (length) os->writeBytes(bytes, int(length));
  writer->endMsg(true);
  return true;
}

void SFopsProxy::sendRaw(const void* bytes, size_t length) {
  rdr::OutStreamV4& out = channel_->writeMsg("fops");
  if (length) out.writeBytes(bytes, int(length));
  out.endMsg(true);
}

void SFopsProxy::sendToViewer(const char* type) {
  uint8_t msg[256];
  const size_t n = std::strlen(type);
  msg[0] = uint8_t(n);
  std::memcpy(msg + 1, type, n);
  try {
    writeToViewer(msg, n + 1);
  } catch (plat::Exception& e) {
    // The connection reports its own failure; the relay has nothing to add.
    vlog.debug("%s not sent: %s", type, e.message());
  }
}

void SFopsProxy::sendFailed() {
  sendToViewer("FopsFailed");
}

void SFopsProxy::reset() {
  toProgram_ = nullptr;
  atMsgStart_ = true;
  fromProgram_.clear();
  fromProgram_.shrink_to_fit();
}

}  // namespace fops
