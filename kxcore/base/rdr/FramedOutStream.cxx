/*
 * Cuts messages into frames by letting the writer fill the window of the stream below directly.
 * startFrame leaves a gap of hdrSize bytes, payload goes in behind it, and endFrame steps back to
 * fill the gap once the length is known. The stream below keeps its write position at the gap
 * until then, so an empty frame can be dropped without a trace. Within a message, overrun and
 * flush both close the open frame and start another.
 */
#include "rdr/FramedOutStream.h"

namespace rdr {

FramedOutStream::FramedOutStream(OutStream* underlying, int maxFrame, int hdrSize)
    : maxFrame(maxFrame), hdrSize(hdrSize), underlying(underlying) {
  if (underlying) ptr = end = underlying->getPtr();
}

FramedOutStream::~FramedOutStream() = default;

void FramedOutStream::setUnderlying(OutStream* s) {
  // total is not reset, so length() goes on counting across a change of stream.
  underlying = s;
  inMsg = inFrame = false;
  ptr = end = s ? s->getPtr() : nullptr;
}

void FramedOutStream::startMsgSlow() {
  if (inMsg) throw FrameException("FramedOutStream::startMsg: already in msg");
  PLAT_ASSERT(underlying);
  inMsg = true;
  firstFrame = true;
  startFrame(1);
}

void FramedOutStream::endMsgSlow(bool flush) {
  if (!inFrame) throw FrameException("FramedOutStream::endMsg: not in frame");
  endFrame(true);
  inMsg = false;
  if (flush) {
    underlying->flush();
    // Flushing may move the write position below, so the empty window is taken again from there.
    ptr = end = underlying->getPtr();
  }
}

void FramedOutStream::startFrame(int minPayload) {
  PLAT_ASSERT(!inFrame);
  int need = hdrSize + minPayload;
  if (underlying->getEnd() - underlying->getPtr() < need) underlying->overrun(need, 1);
  ptr = underlying->getPtr() + hdrSize;
  inFrame = true;
  end = underlying->getEnd();
  if (end - ptr > maxFrame) end = ptr + maxFrame;
}

void FramedOutStream::endFrame(bool last) {
  if (!inFrame) throw FrameException("FramedOutStream::endFrame: not in frame");
  inFrame = false;
  char* payloadEnd = ptr;
  int length = int(payloadEnd - underlying->getPtr()) - hdrSize;
  // firstFrame is left as it was, so after an empty opening frame the next one still gets the
  // first-frame header.
  if (length == 0 && !last) {
    // The room kept for the header is given back.
    ptr = end = underlying->getPtr();
    return;
  }
  ptr = underlying->getPtr();
  if (end - ptr < hdrSize) throw FrameException("FramedOutStream::endFrame: no space for header");
  writeHeader(length, last, firstFrame);
  PLAT_ASSERT(ptr == underlying->getPtr() + hdrSize);
  total += uint64_t(length);
  underlying->setptr(payloadEnd);
  firstFrame = false;
  ptr = end = underlying->getPtr();
}

uint64_t FramedOutStream::length() {
  if (!inFrame) return total;
  return total + uint64_t(ptr - underlying->getPtr() - hdrSize);
}

void FramedOutStream::flush() {
  if (!inMsg) {
    underlying->flush();
    return;
  }
  endFrame(false);
  underlying->flush();
  startFrame(1);
}

int FramedOutStream::spaceAvailable() {
  int space = underlying->spaceAvailable() - hdrSize;
  return space > 0 ? space : 0;
}

int FramedOutStream::overrun(int itemSize, int nItems) {
  // An item never straddles frames when written through overrun, so it must
  // fit one frame.
  if (itemSize > maxFrame)
    throw FrameException("FramedOutStream::overrun: item exceeds frame size");
  endFrame(false);
  startFrame(itemSize);
  // With itemSize 4, 10 bytes of room and nItems 5, fit is 2 and 2 is returned.
  int fit = int(end - ptr) / itemSize;
  return fit < nItems ? fit : nItems;
}

}  // namespace rdr
