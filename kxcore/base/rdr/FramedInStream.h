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
class FramedInStream : public InStream {
 public:
  ~FramedInStream() override;

  // Empties the window and drops any open message unread; the counters stay.
  // s: not owned; outlives its use here.
  void setUnderlying(InStream* s);
  InStream* getUnderlying() const { return underlying; }

  // Opens the next message (true at once when one is open). Without wait it
  // returns false when the first header is not all there yet.
  bool startMsg(bool wait);
  // Ends the message; FrameException "FramedInStream::endMsg: data left in
  // msg" when payload is unread.
  void endMsg();
  // Consumes the rest of the message, keeping its progress in checkpoints so
  // an interrupted skip goes on where it stopped.
  void skipMsg();
  // As skipMsg, handing each piece to out first.
  void copyMsgTo(OutStream& out);
  bool isInMsg() const { return inMsg_; }

  // Payload bytes consumed since construction (headers are not counted).
  int pos() override;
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

  InStream* underlying;  // not owned

 private:
  // Pushes the read position down to underlying.
  void sync();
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
  int msgPos = 0;  // payload consumed before underlying's read position
  int msgPosCp = 0;
  int underlyingPosCp = -1;  // underlying's position at the last checkpoint
  // Bytes from underlying's checkpoint to ours: a message's first header
  // read right at underlying's checkpoint is not checkpointed again below,
  // and a rewind skips it instead.
  int headerSkipCp = 0;
};

}  // namespace rdr
