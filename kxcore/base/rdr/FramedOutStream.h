#pragma once

#include "rdr/OutStream.h"

namespace rdr {

// Writes messages cut into frames. The writer writes straight into the
// buffer of the stream below, behind room kept for the header, which is
// filled in when the frame ends. A frame ends when it reaches maxFrame bytes
// or the end of the window the stream below offers, whichever comes first;
// flush in mid-message sends what was written as a non-last frame.
//
// The header layout is supplied by writeHeader (see OutStreamV4).
class FramedOutStream : public OutStream {
 public:
  ~FramedOutStream() override;

  // Empties the window and drops any open message; s: not owned.
  void setUnderlying(OutStream* s);
  OutStream* getUnderlying() const { return underlying; }

  // FrameException "FramedOutStream::startMsg: already in msg".
  void startMsg() {
    // The usual case, room below for the header and a byte, is done here.
    if (!inMsg && underlying && underlying->getEnd() - underlying->getPtr() > hdrSize) {
      inMsg = inFrame = firstFrame = true;
      ptr = underlying->getPtr() + hdrSize;
      end = underlying->getEnd();
      if (end - ptr > maxFrame) end = ptr + maxFrame;
      return;
    }
    startMsgSlow();
  }
  // Ends the message with its last frame; with flush the stream below is
  // flushed too. FrameException "FramedOutStream::endMsg: not in frame".
  void endMsg(bool flush) {
    if (inFrame && !flush) {
      char* payloadEnd = ptr;
      int length = int(payloadEnd - underlying->getPtr()) - hdrSize;
      inFrame = false;
      ptr = underlying->getPtr();
      // A frame always opens with room for its header.
      writeHeader(length, true, firstFrame);
      total += uint64_t(length);
      underlying->setptr(payloadEnd);
      firstFrame = inMsg = false;
      ptr = end = underlying->getPtr();
      return;
    }
    endMsgSlow(flush);
  }
  bool isInMsg() const { return inMsg; }
  bool isInFrame() const { return inFrame; }

  // Payload bytes written since construction (headers are not counted).
  uint64_t length() override;
  void flush() override;
  OutStream* innermost() override { return underlying->innermost(); }
  int spaceAvailable() override;
  bool closeWrite() override { return underlying->closeWrite(); }
  int overrun(int itemSize, int nItems) override;

 protected:
  FramedOutStream(OutStream* underlying, int maxFrame, int hdrSize);

  // Writes one header at ptr and advances past it.
  virtual void writeHeader(int length, bool last, bool first) = 0;

  // Opens a frame with room for the header and at least minPayload bytes.
  void startFrame(int minPayload);
  // FrameException "FramedOutStream::endFrame: not in frame". An empty
  // frame that is not the last is not written.
  void endFrame(bool last);

  void startMsgSlow();
  void endMsgSlow(bool flush);

  // endMsg without flush once the caller has filled in the header of the
  // open frame (at underlying's write position) for a last frame of
  // length payload bytes.
  void endMsgAfterHeader(int length) {
    char* payloadEnd = ptr;
    underlying->ptr = payloadEnd;
    total += uint64_t(length);
    inFrame = firstFrame = inMsg = false;
    ptr = end = payloadEnd;
  }

  int maxFrame;
  int hdrSize;
  bool inMsg = false;
  bool inFrame = false;
  bool firstFrame = false;
  uint64_t total = 0;     // payload of the frames already ended
  OutStream* underlying;  // not owned
};

}  // namespace rdr
