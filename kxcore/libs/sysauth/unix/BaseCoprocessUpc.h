#pragma once

// The coprocess's side of one password-check request ("UpcPam", "UacPam"):
// user text8, obfuscated password, Locale text8, then the request's own
// fields; the reply "<request>Result" is a code (0 accepted with the
// account name, 1 refused, 2 not available, 3 connection close, 4 other
// failure) and its texts. A request that cannot be read, or whose fields
// are refused, is answered with code 4, and the channel serves on. The
// check waits on the coprocess's loop, which serves the other requests
// meanwhile; replies go out in the order asked.

#include <deque>
#include <memory>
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

  // Starts the check; its reply follows once it and those asked before
  // it have answered.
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
  struct Answer;
  void finish(Answer* a, const std::string& user, bool accepted, const std::string& name,
              std::exception_ptr error);
  // Writes the replies ready at the front; from the loop a channel that
  // cannot take them only logs (its next read ends the coprocess).
  void sendReady(bool fromLoop);

  std::string reply_;
  UserPasswdCheck* check_ = nullptr;             // not owned
  std::deque<std::unique_ptr<Answer>> answers_;  // in the order asked
  Answer* starting_ = nullptr;                   // the one whose check is being started
};

}  // namespace sysauth
