#pragma once

namespace rdr {

class InStream;
class OutStream;

// An object whose whole state can be written to a stream and rebuilt from
// it, for instance in another process that takes over a connection.
class Serializable {
 public:
  virtual ~Serializable() = default;
  // Rebuilds the state written by writeState; a state that does not fit this
  // object is refused with an exception and leaves the object unchanged.
  virtual void readState(InStream& in) = 0;
  virtual void writeState(OutStream& out) = 0;
};

}  // namespace rdr
