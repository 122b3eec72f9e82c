#pragma once

#include <cstdint>

#include "kxauth/AuthRequest.h"
#include "plat/String.h"

namespace rdr {
class InStream;
}

namespace kxauth {

class SConn;

// One authentication method running on one connection.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual uint32_t methodNum() const = 0;
  virtual plat::String methodName() const { return authMethodName(methodNum()); }
};

// A method on the server side: reads the viewer's messages 24 and, once it
// has authenticated the viewer, hands the session to setSession of conn.
class SAuth : public Auth {
 public:
  // conn: not owned; outlives this.
  SAuth(uint32_t method, SConn* conn);
  ~SAuth() override;

  uint32_t methodNum() const override { return method_; }
  // Called once right after creation; default nothing.
  virtual void start() {}
  // Reads the body of one message 24 from in; true when it was consumed.
  virtual bool processMsg() = 0;
  // True keeps the flows of this method when it fails; default false.
  virtual bool keepFlowsOnFailure() { return false; }

  // Nothing more to do.
  bool finished = false;
  // Set with finished when the viewer was authenticated.
  bool succeeded = false;

 protected:
  uint32_t method_;
  SConn* conn;        // not owned
  rdr::InStream* in;  // the connection's input; not owned
};

}  // namespace kxauth
