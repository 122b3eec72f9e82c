#pragma once

#include <cstddef>
#include <memory>

namespace io {
class MsgIpc;
}

namespace vorSvr {

// The security handler of the root coprocess: answers "GetPublicKey",
// "GeneratePrivateKey" and "SecIpc" on the channel, running the server's
// security phase for the session process with root's means (PAM for the
// session uid, the server's private key under the user's home, the
// single-sign-on acceptor). Registers its readers in the constructor and
// removes them in the destructor; lives as long as the coprocess.
class RootCoprocessSecurity {
 public:
  // channel: not owned; outlives this. uid: the session's user.
  RootCoprocessSecurity(io::MsgIpc* channel, long uid);
  ~RootCoprocessSecurity();
  RootCoprocessSecurity(const RootCoprocessSecurity&) = delete;
  RootCoprocessSecurity& operator=(const RootCoprocessSecurity&) = delete;

  // Security phases under way.
  size_t openPhases() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorSvr
