#pragma once

namespace rdr {
class InStream;
}

namespace io {

class FdKicker;

class FdKickerCallback {
 public:
  virtual ~FdKickerCallback();
  // On the loop's thread when the kicker's pipe is readable. in holds the
  // kick bytes; running out of them (rdr::BlockException) ends the call
  // quietly.
  virtual void kicked(FdKicker* kicker, rdr::InStream& in) = 0;
};

}  // namespace io
