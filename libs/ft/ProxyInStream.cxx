#include "ft/ProxyInStream.h"

#include "ft/Extension.h"
#include "ft/UploadManager.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rfb/Connection.h"

namespace ft {
namespace proxy {

namespace {

plat::LogSrc vlog("ProxyInStream");

// Asks for a pump of conn on ext when it still has the connection; a
// failure there is that connection's.
void scheduleWrite(Extension* ext, rfb::Connection* conn) {
  if (!ext || !conn || !ext->hasConnection(conn)) return;
  try {
    ext->scheduleWriteMsg(conn);
  } catch (plat::Exception& e) {
    vlog.error("write: %s", e.str());
    try {
      conn->closeOnException(e);
    } catch (plat::Exception&) {
      // Closing raised the reason again: the connection is closing.
    }
  }
}

}  // namespace

InStream::InStream(int size, ft::UploadManager* sink, ft::DownloadManager* source,
                   rfb::Connection* sinkConn, FileIds ids, uint64_t offset)
    : rdr::CircularInStream(size),
      sink_(sink),
      source_(source),
      sinkConn_(sinkConn),
      ids_(ids),
      nextOffset_(offset),
      sinkTimer_(this),
      sourceTimer_(this) {}

InStream::~InStream() {
  if (eof || !registered_ || !source_) return;
  // Marked first: the source closes the stream while cancelling.
  markEnd();
  ft::DownloadManager* source = source_;
  source_ = nullptr;
  try {
    source->cancel(ids_);
  } catch (plat::Exception& e) {
    vlog.error("cancel: %s", e.str());
  }
}

int InStream::freeSpace() const {
  const long used = long(writePtr - checkpointPtr) + (writeWrapped ? size : 0);
  return int(size - used);
}

uint64_t InStream::byteLimit() {
  return nextOffset_ + uint64_t(freeSpace());
}

void InStream::dataReady(const uint8_t* bytes, int length) {
  // "OutStream full" when the source sent more than it was granted.
  writeBounded(bytes, length);
  nextOffset_ += uint64_t(length);
  sinkTimer_.start(0);
}

void InStream::close(const char* text) {
  if (eof) return;
  markEnd();
  source_ = nullptr;
  sourceTimer_.stop();
  if (text && *text) {
    vlog.error("closed: %s", text);
    error_ = text;
    hasError_ = true;
  }
  sinkTimer_.start(0);
}

void InStream::setCheckpoint() {
  const int before = freeSpace();
  rdr::CircularInStream::setCheckpoint();
  if (!eof && freeSpace() != before) sourceTimer_.start(0);
}

bool InStream::overrun(int itemSize) {
  try {
    return rdr::CircularInStream::overrun(itemSize);
  } catch (rdr::EndOfStream&) {
    if (hasError_) throw plat::Exception(error_.c_str());
    throw;
  }
}

bool InStream::handleTimeout(plat::Timer* timer) {
  if (timer == &sinkTimer_) {
    scheduleWrite(sink_->extension(), sinkConn_);
  } else if (!eof && source_) {
    scheduleWrite(source_->extension(), source_->connection());
  }
  return false;
}

}  // namespace proxy
}  // namespace ft
