#pragma once

#include "plat/Exception.h"
#include "rdr/InStream.h"

namespace rdr {

// Resumable reader: the current step is one of the owner's member functions.
// A step reads as if all its data were there; when the data runs out the
// stream rewinds to the checkpoint set when the step began and the step is
// run again later. A step that completes returns true (and commits what it
// read with a checkpoint); steps move the machine on by calling setState.
//
// Owners assert "!sm.getState()" before starting a new exchange.
template <typename Owner>
class StateMachine {
 public:
  using StateFn = bool (Owner::*)();

  // owner is not owned and outlives the machine.
  explicit StateMachine(Owner* owner) : owner(owner) {}

  // Null when idle.
  StateFn getState() const { return stateFn; }
  void setState(StateFn fn) { stateFn = fn; }
  // The stream the steps read from (not owned; null detaches it).
  void setStream(InStream* s) { stream = s; }
  InStream* getStream() const { return stream; }

  // Runs the current step once: true when it completed, false when it
  // returned false or ran out of data. Other exceptions pass on.
  bool step() {
    PLAT_ASSERT(stateFn);
    bool done;
    try {
      done = (owner->*stateFn)();
    } catch (BlockException&) {
      done = false;
    }
    if (done && stream) stream->setCheckpoint();
    return done;
  }

  // Steps while a stream is attached and a step is set, up to the first step
  // that does not complete.
  void run() {
    while (stream && stateFn) {
      if (!step()) break;
    }
  }

 private:
  Owner* owner;                // not owned
  InStream* stream = nullptr;  // not owned
  StateFn stateFn = nullptr;
};

}  // namespace rdr
