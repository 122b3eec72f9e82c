#pragma once

// The coprocess's side of one password-check request ("UpcPam", "UacPam"):
// user text8, obfuscated password, Locale text8, then the request's own
// fields; the reply "<request>Result" is a code (0 accepted with the
// account name, 1 refused, 2 not available, 3 connection close, 4 other
// failure) and its texts. A request that cannot be read, or whose fields
// are refused, is answered with code 4, and the channel serves on.

#include <string>

#include "io/MsgIpc.h"
#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

class BaseCoprocessUpc : public io::MsgIpc::Reader {
 public:
  // Registers as the reader of request on channel (not owned; outlives
  // this, or tells this through ipcDestroyed).
  BaseCoprocessUpc(io::MsgIpc* channel, const char* request);
  ~BaseCoprocessUpc() override;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

 protected:
  // check: not owned; set by the derived class before the first request.
  void setCheck(UserPasswdCheck* check) { check_ = check; }
  // Reads the request's own fields. It may run again from the start of the
  // body while the body arrives, so it only stores what it read.
  virtual void readExtra(rdr::InStream& in) = 0;
  // Checks and puts in force what readExtra read; raises to refuse.
  virtual void applyExtra() = 0;
  // After the check: accepted (with the account name) or not.
  virtual void reportOutcome(const std::string& /*user*/, bool /*accepted*/) {}

 private:
  std::string reply_;
  UserPasswdCheck* check_ = nullptr;  // not owned
};

}  // namespace sysauth
