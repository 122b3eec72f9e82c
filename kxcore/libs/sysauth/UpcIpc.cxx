#include "sysauth/UpcIpc.h"

#include <cstring>

#include "loc/Localize.h"
#include "plat/EndOfStream.h"
#include "plat/svc/ObfPasswd.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"

namespace sysauth {

namespace {

// Longest user name and message a reply may carry.
const unsigned kMaxReplyText = 1024;

// A failure of the other side, rebuilt from its message and type.
class RemoteFailure : public plat::Exception {
 public:
  RemoteFailure(const char* message, const char* type) noexcept : plat::Exception(message) {
    setType(type);
  }
};

// The body holds the password, obfuscated but recoverable.
void wipe(rdr::MemOutStream& body) {
  if (body.data()) memset(body.data(), 0, size_t(body.length()));
}

}  // namespace

// Cancelling keeps the place in the queue: the reply still comes.
class UpcIpc::AsyncRequest : public UserPasswdCheck::Request {
 public:
  explicit AsyncRequest(std::shared_ptr<Pending> p) : pending_(std::move(p)) {}
  ~AsyncRequest() override { pending_->done = nullptr; }

 private:
  std::shared_ptr<Pending> pending_;
};

UpcIpc::UpcIpc(io::MsgIpc* channel, const char* request)
    : requestName(request), replyName(std::string(request) + "Result") {
  setIpc(channel);
  channel->addReader(replyName.c_str(), this);
}

UpcIpc::~UpcIpc() {
  for (const auto& p : pending_)
    p->done = nullptr;
}

void UpcIpc::writeRequestTail(rdr::OutStream&) {}

std::shared_ptr<UpcIpc::Pending> UpcIpc::send(const std::string& user, const char* password) {
  if (!ipc) throw plat::Exception("The channel for PAM checks has gone");
  // The body is built first: a failure while it is written (a password too
  // long) must not leave half a message on a channel that others share.
  rdr::MemOutStream body;
  try {
    body.writeString8(user.c_str());
    plat::writeObfPasswd(body, password ? password : "");
    body.writeString8(loc::Localize::localeParam().getTypedValue().str());
    writeRequestTail(body);
  } catch (...) {
    wipe(body);
    throw;
  }
  rdr::OutStreamV4& out = ipc->writeMsg(requestName.c_str());
  out.writeBytes(body.data(), int(body.length()));
  wipe(body);
  out.endMsg(true);
  auto p = std::make_shared<Pending>();
  pending_.push_back(p);
  return p;
}

bool UpcIpc::outcome(const Reply& r, std::string& user) {
  switch (r.code) {
    case 0:
      user = r.user;
      return true;
    case 2:
      throw NotAvailable(r.message.c_str());
    case 3:
      throw rfb::ConnClose(r.message.c_str(), r.type.c_str(), r.closeCode);
    case 4:
      throw RemoteFailure(r.message.c_str(), r.type.c_str());
    default:
      return false;
  }
}

std::unique_ptr<UserPasswdCheck::Request> UpcIpc::beginCheck(const std::string& user,
                                                             const char* password, Done done) {
  if (ipc && !ipc->isAttached()) throw plat::Exception("The channel for PAM checks has gone");
  std::shared_ptr<Pending> p = send(user, password);
  p->done = std::move(done);
  return std::make_unique<AsyncRequest>(std::move(p));
}

bool UpcIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  Reply r;
  try {
    r.code = in.readU8();
    if (r.code == 0) {
      r.user = in.readStdString32(kMaxReplyText);
    } else if (r.code != 1) {
      r.message = in.readStdString32(kMaxReplyText);
      if (r.code != 2) {
        r.type = in.readStdString8();
        if (r.code == 3) r.closeCode = int(in.readU32());
      }
    }
  } catch (const rdr::BlockException&) {
    throw;
  } catch (const plat::Exception& e) {
    // A malformed reply fails its check with what was wrong; the channel
    // skips the rest of it and serves on.
    answerFront(false, std::string(), std::make_exception_ptr(e));
    return true;
  }
  std::string user;
  bool accepted = false;
  std::exception_ptr error;
  try {
    accepted = outcome(r, user);
  } catch (...) {
    error = std::current_exception();
  }
  answerFront(accepted, user, error);
  return true;
}

void UpcIpc::answerFront(bool accepted, const std::string& user, std::exception_ptr error) {
  // A reply nobody asked for is dropped.
  if (pending_.empty()) return;
  std::shared_ptr<Pending> p = std::move(pending_.front());
  pending_.pop_front();
  if (Done done = std::move(p->done)) {
    p->done = nullptr;
    done(accepted, user, error);
  }
}

void UpcIpc::failAll(const plat::Exception& e) {
  std::deque<std::shared_ptr<Pending>> all;
  all.swap(pending_);
  for (const auto& p : all) {
    if (Done done = std::move(p->done)) {
      p->done = nullptr;
      done(false, std::string(), std::make_exception_ptr(e));
    }
  }
}

void UpcIpc::attached(io::MsgIpc* channel) {
  // What a read of the reply would have met.
  if (!channel->isAttached()) failAll(rdr::EndOfStream("End of IO stream"));
}

void UpcIpc::ipcDestroyed(io::MsgIpc* channel) {
  failAll(plat::Exception("The channel for PAM checks has gone"));
  io::MsgIpc::Reader::ipcDestroyed(channel);
}

void UpcPamIpc::writeRequestTail(rdr::OutStream& out) {
  out.writeString8(service.c_str());
  out.writeU8(accountCheck ? 1 : 0);
}

void UacPamIpc::writeRequestTail(rdr::OutStream& out) {
  out.writeString8(service.c_str());
}

}  // namespace sysauth
