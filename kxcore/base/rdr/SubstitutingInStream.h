#pragma once

#include "plat/DString.h"
#include "rdr/InStream.h"
#include "rdr/Substitutor.h"

namespace rdr {

// Reads another stream with its variables replaced: at each '$' the
// substitutor is asked about the text from the '$' on, one more character at
// a time up to maxNameLen characters ('$' included); the first name it knows
// is replaced by its value, and a '$' that starts no known name passes
// through. Values are delivered as they are, never substituted again.
//
// Checkpoints and rewinds work as on any stream, also inside a value. The
// search for a name rewinds the stream below to the '$', so that stream must
// be able to rewind to its checkpoint.
class SubstitutingInStream : public InStream {
 public:
  // underlying: owned when ownsUnderlying. substitutor: not owned; outlives
  // the stream.
  SubstitutingInStream(InStream* underlying, Substitutor* substitutor, int maxNameLen,
                       bool ownsUnderlying);
  ~SubstitutingInStream() override;

  uint64_t pos() override;
  void setCheckpoint() override;
  void rewind() override;
  bool atEnd() override { return false; }
  bool overrun(int itemSize) override;

 private:
  // Moves the stream below to our read position (outside a value).
  void pushDown();
  // Leaves the current value; reading goes on after its name.
  void endValue();
  // A value that is neither current nor kept for a rewind is freed.
  void release(char* text);

  InStream* underlying;      // owned when ownsUnderlying
  Substitutor* substitutor;  // not owned
  plat::DString name;        // the candidate name
  int maxNameLen;
  char* value = nullptr;            // owned; the window lies in it while set
  char* checkpointValue = nullptr;  // owned; the value current at the checkpoint
  // Our position minus the position in the current source: relative to the
  // stream below's read pointer, or to the value's start.
  uint64_t posOffset = 0;
  uint64_t checkpointPosOffset = 0;
  bool ownsUnderlying;
};

}  // namespace rdr
