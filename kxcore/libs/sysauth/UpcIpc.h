#pragma once

// The password and account checks over a message channel to a process that
// runs PAM as root: the root coprocess, or one run of the PAM program. One
// request ("UpcPam", "UacPam"), one reply named after it with "Result".

#include <deque>
#include <memory>
#include <string>

#include "io/MsgIpc.h"
#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

class UpcIpc : public UserPasswdCheck, public io::MsgIpc::Reader {
 public:
  // Registers as the reader of the reply on channel (not owned; a channel
  // destroyed first leaves the check unable to ask).
  UpcIpc(io::MsgIpc* channel, const char* request);
  ~UpcIpc() override;

  // Sends the request; the reply, read by the channel from the event
  // loop, ends the check: accepted with the name the other side reports,
  // refused, or code 2 NotAvailable, code 3 rfb::ConnClose, code 4
  // plat::Exception, each with the reply's texts. The other side answers
  // in the order it was asked, so a cancelled check keeps its place until
  // its reply. A channel that loses its connection ends every check under
  // way with the end-of-stream error.
  std::unique_ptr<Request> beginCheck(const std::string& user, const char* password,
                                      Done done) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void attached(io::MsgIpc* ipc) override;
  void ipcDestroyed(io::MsgIpc* ipc) override;

 protected:
  // The fields after the common part of the request.
  virtual void writeRequestTail(rdr::OutStream& out);

 private:
  struct Reply {
    int code = 1;
    int closeCode = 0;
    std::string message;
    std::string type;
    std::string user;
  };
  // One request sent; its reply still to come.
  struct Pending {
    Done done;  // null once cancelled
  };
  class AsyncRequest;

  // Sends the request of user and password and queues its Pending.
  std::shared_ptr<Pending> send(const std::string& user, const char* password);
  // The reply as the check answers it: true/false, or the exception.
  static bool outcome(const Reply& r, std::string& user);
  // Ends the check asked first with its answer.
  void answerFront(bool accepted, const std::string& user, std::exception_ptr error);
  // Ends every check under way with e.
  void failAll(const plat::Exception& e);

  std::string requestName;
  std::string replyName;
  std::deque<std::shared_ptr<Pending>> pending_;
};

// "UpcPam": the password, then the account rules when accountCheck.
class UpcPamIpc : public UpcIpc {
 public:
  explicit UpcPamIpc(io::MsgIpc* channel) : UpcIpc(channel, "UpcPam") {}
  std::string service = "zelserver";
  bool accountCheck = true;

 protected:
  void writeRequestTail(rdr::OutStream& out) override;
};

// "UacPam": the account rules alone.
class UacPamIpc : public UpcIpc {
 public:
  explicit UacPamIpc(io::MsgIpc* channel) : UpcIpc(channel, "UacPam") {}
  std::string service = "zelserver";

 protected:
  void writeRequestTail(rdr::OutStream& out) override;
};

}  // namespace sysauth
