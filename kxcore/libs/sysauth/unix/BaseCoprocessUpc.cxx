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

struct BaseCoprocessUpc::Answer {
  Reply r;
  bool ready = false;
  std::unique_ptr<UserPasswdCheck::Request> request;
};

BaseCoprocessUpc::~BaseCoprocessUpc() {
  // The checks under way are cancelled: none answers.
  answers_.clear();
}

bool BaseCoprocessUpc::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  // A body read again from its start reuses its place: only a whole one
  // leaves this call with a check started.
  auto answer = std::make_unique<Answer>();
  Answer* a = answer.get();
  Reply& r = a->r;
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
  answers_.push_back(std::move(answer));
  if (!readWhole) {
    a->ready = true;
  } else {
    starting_ = a;
    try {
      applyExtra();
      takeClientLocale(locale);
      if (!check_) throw plat::Exception("No check for this request");
      std::unique_ptr<UserPasswdCheck::Request> request = check_->beginCheck(
          user, password.str() ? password.str() : "",
          [this, a, user](bool accepted, const std::string& named, std::exception_ptr error) {
            finish(a, user, accepted, named, error);
          });
      if (!a->ready) a->request = std::move(request);
    } catch (...) {
      finish(a, user, false, user, std::current_exception());
    }
    starting_ = nullptr;
  }
  sendReady(false);
  return true;
}

void BaseCoprocessUpc::finish(Answer* a, const std::string& user, bool accepted,
                              const std::string& named, std::exception_ptr error) {
  Reply& r = a->r;
  // On success the check names the account as PAM knows it.
  const std::string& name = accepted ? named : user;
  try {
    if (error) std::rethrow_exception(error);
    // A name cut to the reply's limit would be another account.
    r.code = accepted && name.size() <= kMaxReplyText ? kAccepted : kRefused;
    r.user = name;
    reportOutcome(name, r.code == kAccepted);
  } catch (const rfb::ConnClose& e) {
    r.code = kConnClose;
    r.message = e.peerText();
    r.type = e.type();
    r.closeCode = uint32_t(e.code());
    reportOutcome(name, false);
  } catch (const UserPasswdCheck::NotAvailable& e) {
    r.code = kNotAvailable;
    r.message = e.message();
    reportOutcome(name, false);
  } catch (const plat::Exception& e) {
    failed(r, e);
    reportOutcome(name, false);
  }
  a->ready = true;
  // Inside processMsg, it sends once the check is started.
  if (a != starting_) sendReady(true);
}

void BaseCoprocessUpc::sendReady(bool fromLoop) {
  while (!answers_.empty() && answers_.front()->ready) {
    // Its request goes with it: it has answered.
    std::unique_ptr<Answer> a = std::move(answers_.front());
    answers_.pop_front();
    if (!ipc) continue;
    const Reply& r = a->r;
    try {
      rdr::OutStreamV4& out = ipc->writeMsg(reply_.c_str());
      out.writeU8(uint8_t(r.code));
      if (r.code == kAccepted) out.writeString32(r.user.c_str());
      if (r.code >= kNotAvailable)
        out.writeString32(cutText(r.message.c_str(), kMaxReplyText).c_str());
      if (r.code >= kConnClose) out.writeString8(r.type.c_str());
      if (r.code == kConnClose) out.writeU32(r.closeCode);
      out.endMsg(true);
    } catch (const plat::Exception& e) {
      if (!fromLoop) throw;
      vlog.error("%s: %s", reply_.c_str(), e.message());
    }
  }
}

}  // namespace sysauth
