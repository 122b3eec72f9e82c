#pragma once

// The password and account checks over a message channel to a process that
// runs PAM as root: the root coprocess, or one run of the PAM program. One
// request ("UpcPam", "UacPam"), one reply named after it with "Result".

#include <string>

#include "io/MsgIpc.h"
#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

class UpcIpc : public UserPasswdCheck, public io::MsgIpc::Reader {
 public:
  // Registers as the reader of the reply on channel (not owned; a channel
  // destroyed first leaves the check unable to ask). pausedChannel: the
  // channel never reads from events, so the wait leaves it as it is;
  // otherwise it is paused for the wait and resumed after.
  UpcIpc(io::MsgIpc* channel, const char* request, bool pausedChannel);
  ~UpcIpc() override;

  // Sends the request and blocks until the reply: true with user replaced
  // by the name the other side reports, false when refused. Code 2 raises
  // NotAvailable, code 3 rfb::ConnClose, code 4 plat::Exception, each with
  // the reply's texts. End of stream, a time-out or a malformed reply
  // raise the stream's error.
  bool check(std::string& user, const char* password) override;
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

 protected:
  // The fields after the common part of the request.
  virtual void writeRequestTail(rdr::OutStream& out);

 private:
  int resultCode = 1;
  int closeCode = 0;
  std::string requestName;
  std::string replyName;
  std::string replyMessage;
  std::string replyType;
  std::string replyUser;
  bool pausedChannel;
};

// "UpcPam": the password, then the account rules when accountCheck.
class UpcPamIpc : public UpcIpc {
 public:
  explicit UpcPamIpc(io::MsgIpc* channel, bool pausedChannel = false)
      : UpcIpc(channel, "UpcPam", pausedChannel) {}
  std::string service = "zelserver";
  bool accountCheck = true;

 protected:
  void writeRequestTail(rdr::OutStream& out) override;
};

// "UacPam": the account rules alone.
class UacPamIpc : public UpcIpc {
 public:
  explicit UacPamIpc(io::MsgIpc* channel, bool pausedChannel = false)
      : UpcIpc(channel, "UacPam", pausedChannel) {}
  std::string service = "zelserver";

 protected:
  void writeRequestTail(rdr::OutStream& out) override;
};

}  // namespace sysauth
