#pragma once

namespace rfb {

class SConnection;
class SecVerifierCallback;

// An optional asynchronous check of a connection during its security phase;
// the connection's input is suspended until the callback is told.
class SecVerifier {
 public:
  // Starts the check; calls cb->verified() (later, on the connection's
  // thread) once the connection may proceed. cb: not owned.
  virtual void verify(SConnection& conn, SecVerifierCallback* cb) = 0;
  virtual ~SecVerifier();
};

}  // namespace rfb
