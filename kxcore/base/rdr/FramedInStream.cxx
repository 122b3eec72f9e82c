#include "rdr/FramedInStream.h"

#include "plat/ScopeExit.h"
#include "rdr/OutStream.h"

namespace rdr {

FramedInStream::FramedInStream(InStream* underlying) : underlying(underlying) {
  if (underlying) ptr = end = checkpointPtr = underlying->getPtr();
}

FramedInStream::~FramedInStream() = default;

void FramedInStream::setUnderlying(InStream* s) {
  if (s && s == underlying) settle();
  checkpointBelow = lastFrameEnd = nextHeader = nullptr;
  underlying = s;
  inMsg_ = false;
  lastFrame = lastFrameCp = false;
  frameSize = frameSizeCp = 0;
  checkpointPos = msgPos;
  headerSkipCp = 0;
  underlyingPosCp = kPosCpNone;
  ptr = end = checkpointPtr = s ? s->getPtr() : nullptr;
}

void FramedInStream::sync() {
  int n = int(ptr - underlying->getPtr());
  frameSize -= n;
  PLAT_ASSERT(frameSize >= 0);
  msgPos += uint64_t(n);
  underlying->setptr(ptr);
}

void FramedInStream::derive() {
  // Opened by openAtCheckpointBelow, nothing changed since; underlyingPosCp
  // stays unknown until settle, which runs this first.
  if (!inMsg_ || underlyingPosCp != kPosCpUnknown) return;
  lastFrame = lastFrameEnd != nullptr;
  headerSkipCp = maxHeaderBytes;
  lastFrameCp = lastFrame;
  frameSizeCp = frameSize;
  msgPosCp = msgPos;
}

void FramedInStream::settle() {
  derive();
  // Whatever follows may refill underlying.
  lastFrameEnd = nullptr;
  if (checkpointBelow) {
    // Nothing has refilled underlying since the checkpoint was kept, so the
    // bytes from there to its read position are still in its window.
    const char* cur = underlying->getPtr();
    underlying->stepBack(checkpointBelow);
    checkpointBelow = nullptr;
    underlying->setCheckpoint();
    underlying->setptr(cur);
  }
  if (inMsg_ && underlyingPosCp == kPosCpUnknown)
    underlyingPosCp = underlying->checkpointPosition() + uint64_t(headerSkipCp);
}

void FramedInStream::setWindow() {
  ptr = underlying->getPtr();
  end = underlying->getEnd();
  if (end - ptr > frameSize) end = ptr + frameSize;
  PLAT_ASSERT(end >= ptr);
}

bool FramedInStream::startMsg(bool wait) {
  if (inMsg_) return true;
  PLAT_ASSERT(underlying);
  settle();
  // Nothing is left for derive from an earlier message.
  underlyingPosCp = kPosCpNone;
  nextHeader = nullptr;
  if (!wait && underlying->nUnread() == 0 && !underlying->check(false, 1)) return false;
  // With underlying's checkpoint at the header, and the header all in its
  // window, our checkpoint is that one plus the header: no call below.
  const char* header = underlying->getPtr();
  const bool atUnderlyingCheckpoint = maxHeaderBytes > 0 &&
                                      underlying->checkpointPointer() == header &&
                                      underlying->nUnread() >= maxHeaderBytes;
  int size;
  bool last;
  try {
    readHeader(&size, &last, wait);
  } catch (BlockException&) {
    if (wait) throw;
    return false;
  }
  frameSize = size;
  lastFrame = last;
  inMsg_ = true;
  setWindow();
  if (!atUnderlyingCheckpoint) {
    checkpointHere();
  } else {
    headerSkipCp = int(underlying->getPtr() - header);
    underlyingPosCp = underlying->checkpointPosition() + uint64_t(headerSkipCp);
    checkpointPos = msgPos;
    checkpointPtr = ptr;
    lastFrameCp = lastFrame;
    frameSizeCp = frameSize;
    msgPosCp = msgPos;
  }
  if (lastFrame) lastFrameEnd = underlying->getPtr() + frameSize;
  return true;
}

void FramedInStream::endMsgSlow() {
  if (inMsg_) settle();
  // A message whose last frame arrived in pieces needs no look for further
  // headers either.
  if (!(inMsg_ && lastFrame && ptr - underlying->getPtr() == frameSize) && !atEnd())
    throw FrameException("FramedInStream::endMsg: data left in msg");
  sync();
  underlying->setCheckpoint();
  headerSkipCp = 0;
  inMsg_ = false;
  checkpointPos = msgPos;
  ptr = end = checkpointPtr = nextHeader = underlying->getPtr();
}

void FramedInStream::skipMsg() {
  while (!atEnd()) {
    if (ptr == end) check(true, 1);
    ptr = end;
    setCheckpoint();
  }
}

void FramedInStream::copyMsgTo(OutStream& out) {
  while (!atEnd()) {
    if (ptr == end) check(true, 1);
    out.writeBytes(ptr, int(end - ptr));
    ptr = end;
    setCheckpoint();
  }
}

uint64_t FramedInStream::pos() {
  if (!inMsg_) return msgPos;
  return msgPos + uint64_t(ptr - underlying->getPtr());
}

void FramedInStream::setCheckpoint() {
  if (!inMsg_) {
    if (checkpointBelow) settle();
    return;
  }
  checkpointHere();
}

void FramedInStream::checkpointHere() {
  derive();
  sync();
  checkpointBelow = lastFrameEnd = nullptr;
  underlying->setCheckpoint();
  headerSkipCp = 0;
  underlyingPosCp = underlying->checkpointPosition();
  checkpointPos = msgPos;
  checkpointPtr = ptr;
  lastFrameCp = lastFrame;
  frameSizeCp = frameSize;
  msgPosCp = msgPos;
}

void FramedInStream::rewind() {
  if (!inMsg_) return;
  settle();
  // The bookkeeping must match the stream below even when its rewind fails.
  struct Restore {
    FramedInStream* s;
    ~Restore() {
      s->lastFrame = s->lastFrameCp;
      s->frameSize = s->frameSizeCp;
      s->msgPos = s->msgPosCp;
      s->setWindow();
    }
  } restore{this};
  underlying->rewind();
  // The header after underlying's checkpoint is kept in its window.
  if (headerSkipCp) underlying->setptr(underlying->getPtr() + headerSkipCp);
}

bool FramedInStream::checkUnderlying(int itemSize) {
  // A failed refill may have moved the buffer below.
  plat::ScopeExit resync([this] { setWindow(); });
  bool ok = underlying->check(false, itemSize);
  resync.dismiss();
  return ok;
}

bool FramedInStream::nextFrame(bool wait) {
  settle();
  sync();
  // However this ends, the window follows the buffer below.
  plat::ScopeExit resync([this] { setWindow(); });
  while (!lastFrame && frameSize == 0) {
    if (underlying->nUnread() == 0 && !underlying->check(wait, 1)) return false;
    // An empty frame's header is never needed again, so a run of them
    // must not fill the buffer below, which keeps all since the checkpoint.
    // With nothing else read since the checkpoint, the checkpoint moves
    // past the header (a rewind finds the same state); otherwise the
    // header is cut out of what the stream below keeps.
    bool atCheckpoint = underlying->pos() == underlyingPosCp;
    int size;
    bool last;
    const uint64_t header = underlying->pos();
    readHeader(&size, &last, wait);
    frameSize = size;
    lastFrame = last;
    if (size == 0 && !last) {
      if (atCheckpoint) {
        underlying->setCheckpoint();
        headerSkipCp = 0;
        underlyingPosCp = underlying->pos();
      } else if (underlying->forgetLastRead(int(underlying->pos() - header))) {
        underlyingPosCp += underlying->pos() - header;
      }
    }
  }
  return true;
}

bool FramedInStream::atEnd() {
  PLAT_ASSERT(inMsg_);
  try {
    nextFrame(true);
  } catch (BlockException&) {
    rewind();
    throw;
  }
  return lastFrame && frameSize == 0;
}

bool FramedInStream::overrun(int itemSize) {
  PLAT_ASSERT(inMsg_);
  settle();
  sync();
  bool ok;
  if (frameSize >= itemSize) {
    ok = underlying->nUnread() >= itemSize || checkUnderlying(itemSize);
  } else if (frameSize > 0 && underlying->nUnread() > 0) {
    // The caller reads the item piecewise across the frame boundary.
    ok = true;
  } else if (!nextFrame(false)) {
    ok = false;
  } else if (lastFrame && frameSize == 0) {
    throw EndOfMsg();
  } else {
    ok = underlying->nUnread() > 0 || checkUnderlying(1);
  }
  setWindow();
  return ok;
}

}  // namespace rdr
