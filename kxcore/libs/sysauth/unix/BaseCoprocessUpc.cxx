#include "sysauth/unix/BaseCoprocessUpc.h"

#include <cstdint>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "plat/svc/ObfPasswd.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/unix/CoprocessRequest.h"

namespace sysauth {

namespace {

plat::LogSrc vlog("CoprocessUpc");

enum Code { kAccepted = 0, kRefused = 1, kNotAvailable = 2, kConnClose = 3, kFailure = 4 };

struct Reply {
  int code = kRefused;
  std::string user;
  std::string message;
  std::string type;
  uint32_t closeCode = 0;
};

void failed(Reply& r, const plat::Exception& e) {
  r.code = kFailure;
  r.message = e.message();
  r.type = e.type();
}

}  // namespace

BaseCoprocessUpc::BaseCoprocessUpc(io::MsgIpc* channel, const char* request)
    : reply_(std::string(request) + "Result") {
  setIpc(channel);
  channel->addReader(request, this);
}

BaseCoprocessUpc::~BaseCoprocessUpc() = default;

bool BaseCoprocessUpc::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* channel) {
  Reply r;
  bool readWhole = false;
  std::string user, locale;
  plat::String password;  // wiped when freed
  try {
    user = in.readStdString8();
    password = plat::readObfPasswd(in);
    locale = in.readStdString8();
    readExtra(in);
    readWhole = true;
  } catch (const plat::Exception& e) {
    if (endsTheChannel(e)) throw;
    vlog.error("%s: %s", name, e.message());
    failed(r, e);
  }
  if (readWhole) {
    try {
      applyExtra();
      takeClientLocale(locale);
      if (!check_) throw plat::Exception("No check for this request");
      bool accepted = check_->check(user, password.str() ? password.str() : "");
      // A name cut to the reply's limit would be another account.
      r.code = accepted && user.size() <= kMaxReplyText ? kAccepted : kRefused;
      r.user = user;
      reportOutcome(user, r.code == kAccepted);
    } catch (const rfb::ConnClose& e) {
      r.code = kConnClose;
      r.message = e.peerText();
      r.type = e.type();
      r.closeCode = uint32_t(e.code());
      reportOutcome(user, false);
    } catch (const UserPasswdCheck::NotAvailable& e) {
      r.code = kNotAvailable;
      r.message = e.message();
      reportOutcome(user, false);
    } catch (const plat::Exception& e) {
      failed(r, e);
      reportOutcome(user, false);
    }
  }
  rdr::OutStreamV4& out = channel->writeMsg(reply_.c_str());
  out.writeU8(uint8_t(r.code));
  if (r.code == kAccepted) out.writeString32(r.user.c_str());
  if (r.code >= kNotAvailable) out.writeString32(cutText(r.message.c_str(), kMaxReplyText).c_str());
  if (r.code >= kConnClose) out.writeString8(r.type.c_str());
  if (r.code == kConnClose) out.writeU32(r.closeCode);
  out.endMsg(true);
  return true;
}

}  // namespace sysauth
