#pragma once

#include <cstdint>
#include <span>

#include "io/Io.h"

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

// The message exchange an authentication engine runs over.
class AuthProtoCallback {
 public:
  // The input of the current message, positioned at its body.
  virtual rdr::InStream* inStream() = 0;
  // Starts a message of the type and returns the stream for its body.
  virtual rdr::OutStream* startMsg(int type) = 0;
  virtual void endMsg(bool flush) = 0;
  // Bytes of the secure channel that bind a method to it; empty when none.
  virtual std::span<const uint8_t> channelData() = 0;
  virtual ~AuthProtoCallback() = default;
};

// What the method-negotiation engine needs of the protocol generation that
// runs it.
class SAuthProtoCallback : public AuthProtoCallback {
 public:
  // A numeric attribute of the connection; -1 when unknown.
  virtual int intAttribute(int which);
  virtual const io::IoFlags& connProperties() = 0;
  virtual io::Io* io() = 0;
  // Stops (true) or resumes (false, from the event loop) reading input.
  virtual void suspendMsgs(bool suspend) = 0;
  // One flow is complete. session: owned by the callback from now on;
  // refused with kxauth::AuthDenied when it grants nothing.
  virtual void authenticated(SSession* session) = 0;
  // Closes the connection with a refusal.
  virtual void close(const rfb::ConnClose& reason) = 0;
  // Closes the connection because of e; true when the caller must rethrow
  // (the exception is already on its way out of message processing).
  virtual bool closeOnException(const plat::Exception& e) = 0;
};

inline int SAuthProtoCallback::intAttribute(int) {
  return -1;
}

}  // namespace kxauth
