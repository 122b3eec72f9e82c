#pragma once

// The owner of one run of ICE checks, told how it ended. Either call may
// destroy the checks' object.

namespace plat {
class Exception;
}

namespace hosted {

class IceHandler {
 public:
  // Once: a pair is activated and the object now carries datagrams.
  virtual void iceSucceeded() = 0;
  // failure's text is the reason ("ICE timed out", ...).
  virtual void iceFailed(const plat::Exception& failure) = 0;

 protected:
  ~IceHandler() = default;
};

}  // namespace hosted
