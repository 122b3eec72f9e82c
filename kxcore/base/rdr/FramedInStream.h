#pragma once

#include "rdr/InStream.h"

namespace rdr {

class OutStream;

// Reads messages cut into frames. The window lies inside the window of the
// stream below, cut to the current frame, so no payload byte is copied.
// Frame boundaries carry no meaning: an item may straddle two frames and is
// then read piecewise. A failed refill rewinds the stream below and restores
// the frame bookkeeping of the last checkpoint, so a state-machine step that
// runs out of data re-reads the headers it consumed after its checkpoint.
//
// The header layout is supplied by readHeader (see InStreamV4).
//
// A message read whole from the buffer below costs no call on that stream:
// endMsg and a following startMsg keep the checkpoint below to themselves
// (a pointer into its window) and place it there before anything that could
// refill or rewind it. A caller that goes on reading the stream below
// directly calls setCheckpoint first, as a state-machine step does when it
// ends.
class FramedInStream : public InStream {
 public:
  ~FramedInStream() override;

  // Empties the window and drops any open message unread; the counters stay.
  // The checkpoint kept for the stream below is placed there when s is that
  // same stream, else dropped (the old one may be gone).
  // s: not owned; outlives its use here.
  void setUnderlying(InStream* s);
  InStream* getUnderlying() const { return underlying; }

  // Opens the next message (true at once when one is open). Without wait it
  // returns false when the first header is not all there yet.
  bool startMsg(bool wait);
  // Ends the message; FrameException "FramedInStream::endMsg: data left in
  // msg" when payload is unread.
  void endMsg() {
    // The usual case, a message read to the end of its last frame, needs no
    // look for further headers and leaves the checkpoint below for later.
    const char* p = ptr;
    if (p == lastFrameEnd && p) {
      // The store below first: for the compiler it may alias ours, which
      // then stay known to the startMsg that follows. Outside a message the
      // frame fields are not used.
      underlying->ptr = p;
      const uint64_t consumed = msgPos + uint64_t(frameSize);
      ptr = p;
      msgPos = consumed;
      lastFrameEnd = nullptr;
      checkpointBelow = p;
      nextHeader = p;
      inMsg_ = false;
      checkpointPos = consumed;
      end = checkpointPtr = p;
      return;
    }
    endMsgSlow();
  }
  // Consumes the rest of the message, keeping its progress in checkpoints so
  // an interrupted skip goes on where it stopped.
  void skipMsg();
  // As skipMsg, handing each piece to out first.
  void copyMsgTo(OutStream& out);
  bool isInMsg() const { return inMsg_; }

  // Payload bytes consumed since construction (headers are not counted).
  uint64_t pos() override;
  // Outside a message it places the checkpoint kept for the stream below
  // there.
  void setCheckpoint() override;
  void rewind() override;
  // The message is used up: the last frame is read to its end. May wait for
  // the trailing headers (BlockException after a rewind).
  bool atEnd() override;
  bool overrun(int itemSize) override;

 protected:
  explicit FramedInStream(InStream* underlying);

  // Reads one header from underlying.
  virtual void readHeader(int* frameSize, bool* lastFrame, bool wait) = 0;

  // The longest header readHeader reads; 0 when not known.
  int maxHeaderBytes = 0;

  // Outside a message, the next header can be opened by
  // openAtCheckpointBelow when it lies whole in the window below at ptr,
  // which is underlying's read position.
  bool atNextHeader() const {
    const char* h = ptr;
    return h == nextHeader && h && h == underlying->getPtr();
  }
  // Opens a message at a first header of headerBytes (== maxHeaderBytes, a
  // constant for the caller) at ptr, as atNextHeader says, giving a frame of
  // size payload bytes (the last when last). No call on the stream below:
  // the checkpoint there stays at the header and a rewind skips it.
  //
  // Only what reading the message needs is stored: settle derives the rest
  // (lastFrame, the checkpoint's frame fields: the opening state) before
  // anything else looks at them; checkpointPos already equals msgPos
  // outside a message.
  void openAtCheckpointBelow(int headerBytes, int size, bool last) {
    // Everything is computed before the first store: a store below may
    // alias this stream's members for the compiler.
    InStream* u = underlying;
    const char* body = ptr + headerBytes;
    const char* frameEnd = body + size;
    const char* windowEnd = u->end < frameEnd ? u->end : frameEnd;
    u->ptr = body;
    nextHeader = nullptr;
    frameSize = size;
    lastFrameEnd = last ? frameEnd : nullptr;
    inMsg_ = true;
    ptr = body;
    end = windowEnd;
    underlyingPosCp = kPosCpUnknown;
    checkpointPtr = body;
  }

  InStream* underlying;  // not owned

 private:
  // underlyingPosCp of a message opened by openAtCheckpointBelow until
  // settle has derived its fields.
  static constexpr uint64_t kPosCpUnknown = UINT64_MAX - 1;
  // underlyingPosCp with no checkpoint taken in a message.
  static constexpr uint64_t kPosCpNone = UINT64_MAX;

  // Pushes the read position down to underlying.
  void sync();
  // Places the checkpoint kept for the stream below there, and copies an
  // opening checkpoint; the first thing of every path that may call that
  // stream or change the frame fields.
  void settle();
  // Fills in the fields openAtCheckpointBelow left out (they are then
  // kept up to date by every path).
  void derive();
  void endMsgSlow();
  // setCheckpoint without its virtual calls on this stream.
  void checkpointHere();
  // Points the window at the current frame inside underlying's window.
  void setWindow();
  // Moves on until a frame with data or the last frame; false when no
  // header can be read without waiting.
  bool nextFrame(bool wait);
  bool checkUnderlying(int itemSize);

  bool inMsg_ = false;
  bool lastFrame = false;
  bool lastFrameCp = false;
  int frameSize = 0;  // unread payload of the frame, from underlying's read position
  int frameSizeCp = 0;
  uint64_t msgPos = 0;  // payload consumed before underlying's read position
  uint64_t msgPosCp = 0;
  uint64_t underlyingPosCp = kPosCpNone;  // underlying's position at the last checkpoint
  // Not null: underlying's checkpoint belongs here, in its window, and
  // underlying has not been refilled since.
  const char* checkpointBelow = nullptr;
  // Not null: the end of the open message's last frame in underlying's
  // window, which has not been refilled since.
  const char* lastFrameEnd = nullptr;
  // Not null: outside a message, where the last one ended with the checkpoint
  // below kept or placed there, in underlying's window, which has not been
  // refilled since (underlying's read position still there says so).
  const char* nextHeader = nullptr;
  // Bytes from underlying's checkpoint to ours: a message's first header
  // read right at underlying's checkpoint is not checkpointed again below,
  // and a rewind skips it instead.
  int headerSkipCp = 0;
};

}  // namespace rdr
