#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/Io.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class ConnClose;
}

namespace plat {
class Exception;
}

namespace kxauth {

class SSession;

// A connection as authentication methods and password verifiers see it.
class SConn {
 public:
  virtual ~SConn() = default;

  // Texts that the security-type choice handed to the methods.
  virtual const std::vector<plat::String>& methodTexts() = 0;
  // A numeric attribute of the connection; -1 when unknown.
  virtual int intAttribute(int which) = 0;
  // The property set of the connection's Io.
  virtual const io::IoFlags& connProperties() = 0;
  virtual io::Io* io() = 0;
  // The session collected so far, or null.
  virtual SSession* session() = 0;
  // Closes the connection with a refusal.
  virtual void authClose(const rfb::ConnClose& reason) = 0;
  // Closes the connection because of an exception.
  virtual void authCloseEx(const plat::Exception& e) = 0;
  // Bytes of the secure channel that bind a method to it; empty when none.
  virtual std::span<const uint8_t> channelData() = 0;
  // The input of the current message, or null.
  virtual rdr::InStream* inStream() = 0;
  // Starts a message of the type; null when the connection has none.
  virtual rdr::OutStream* startMsg(int type) = 0;
  virtual void endMsg(bool flush) = 0;
  // Takes a session (owned) from a method that authenticated the viewer.
  virtual void setSession(SSession* session) = 0;
  // True: the connection reads no input (a method waits for a verifier's
  // answer). False reads again, from the event loop.
  virtual void suspendMsgs(bool suspend) = 0;
};

}  // namespace kxauth
