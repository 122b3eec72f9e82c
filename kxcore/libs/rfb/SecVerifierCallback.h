#pragma once

namespace rfb {

// Told by a cipher's asynchronous peer verifier that the peer was accepted;
// reading resumes from here.
class SecVerifierCallback {
 public:
  virtual void verified() = 0;
  virtual ~SecVerifierCallback();
};

}  // namespace rfb
