// "-mode=Upc" and "-mode=Uac": one request, checked with real PAM in this
// process, one reply.

#include <cstdio>
#include <string>

#include "PamHelperModes.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "plat/svc/ObfPasswd.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/UserPasswdCheck.h"

namespace pamhelper {

namespace {

// Longest user name and message a reply may carry.
const size_t kMaxReplyText = 1024;

// The bytes of text, cut at a character boundary to at most max bytes.
std::string cut(const char* text, size_t max) {
  std::string s(text ? text : "");
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
    end--;
  return s.substr(0, end);
}

struct Request {
  std::string user;
  plat::String password;  // wiped when freed
  std::string locale;
  std::string service;
  bool accountCheck = false;
};

class RequestReader : public io::MsgIpc::Reader {
 public:
  RequestReader(Request& request, bool accountOnly)
      : request_(request), accountOnly_(accountOnly) {}

  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    request_.user = in.readStdString8();
    request_.password = plat::readObfPasswd(in);
    request_.locale = in.readStdString8();
    request_.service = in.readStdString8();
    request_.accountCheck = accountOnly_ || in.readU8() != 0;
    return true;
  }

 private:
  Request& request_;
  bool accountOnly_;
};

// The check's outcome as the reply's code and fields.
void answer(io::MsgIpc& channel, const char* name, bool accountOnly, Request& request) {
  std::string user = request.user;
  int code;
  std::string message, type;
  uint32_t closeCode = 0;
  try {
    bool accepted;
    if (accountOnly) {
      sysauth::UacPamDirect check;
      check.service = request.service;
      accepted = check.check(user, "");
    } else {
      sysauth::UpcPamDirect check;
      check.service = request.service;
      check.accountCheck = request.accountCheck;
      accepted = check.check(user, request.password.str());
    }
    code = accepted ? 0 : 1;
    if (accepted && user.size() > kMaxReplyText) code = 1;
  } catch (const rfb::ConnClose& e) {
    code = 3;
    message = e.peerText();
    type = e.type();
    closeCode = uint32_t(e.code());
  } catch (const sysauth::UserPasswdCheck::NotAvailable& e) {
    code = 2;
    message = e.message();
  } catch (const plat::Exception& e) {
    code = 4;
    message = e.message();
    type = e.type();
  }
  rdr::OutStreamV4& out = channel.writeMsg(name);
  out.writeU8(uint8_t(code));
  if (code == 0) out.writeString32(user.c_str());
  if (code >= 2) out.writeString32(cut(message.c_str(), kMaxReplyText).c_str());
  if (code >= 3) out.writeString8(type.c_str());
  if (code == 3) out.writeU32(closeCode);
  out.endMsg(true);
}

}  // namespace

int runUpc(int fd, bool accountOnly) {
  const char* const request = accountOnly ? "UacPam" : "UpcPam";
  const std::string reply = std::string(request) + "Result";
  try {
    // Nothing here runs an event loop: the channel reads with blocking calls.
    io::MsgIpc channel(nullptr, "PamHelper", true);
    channel.ioAccept(io::IoPtr(new io::FdIo(fd)));
    Request r;
    RequestReader reader(r, accountOnly);
    reader.setIpc(&channel);
    channel.addReader(request, &reader);
    channel.waitForMsg(request);
    // The reasons of a refusal in the server's language.
    if (!r.locale.empty())
      loc::Localize::localeParam().setParam(r.locale.c_str(), plat::kPriorityPreference);
    answer(channel, reply.c_str(), accountOnly, r);
  } catch (const plat::Exception& e) {
    fprintf(stderr, "zelpamhelper: %s\n", e.message());
    return 1;
  }
  return 0;
}

}  // namespace pamhelper
