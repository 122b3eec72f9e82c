#include "sysauth/UpcIpc.h"

#include <cstring>

#include "loc/Localize.h"
#include "plat/svc/ObfPasswd.h"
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

UpcIpc::UpcIpc(io::MsgIpc* channel, const char* request, bool pausedChannel)
    : requestName(request),
      replyName(std::string(request) + "Result"),
      pausedChannel(pausedChannel) {
  setIpc(channel);
  channel->addReader(replyName.c_str(), this);
}

UpcIpc::~UpcIpc() = default;

void UpcIpc::writeRequestTail(rdr::OutStream&) {}

bool UpcIpc::check(std::string& user, const char* password) {
  if (!ipc) throw plat::Exception("The channel for PAM checks has gone");
  resultCode = 1;
  replyMessage.clear();
  replyType.clear();
  replyUser.clear();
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
  if (pausedChannel) {
    ipc->waitForMsg(replyName.c_str());
  } else {
    // Blocking reads for the wait; replies to others are dispatched on the way.
    io::MsgIpc* channel = ipc;
    channel->setPaused(true);
    try {
      channel->waitForMsg(replyName.c_str());
    } catch (...) {
      channel->setPaused(false);
      throw;
    }
    channel->setPaused(false);
  }
  switch (resultCode) {
    case 0:
      user = replyUser;
      return true;
    case 2:
      throw NotAvailable(replyMessage.c_str());
    case 3:
      throw rfb::ConnClose(replyMessage.c_str(), replyType.c_str(), closeCode);
    case 4:
      throw RemoteFailure(replyMessage.c_str(), replyType.c_str());
    default:
      return false;
  }
}

bool UpcIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  resultCode = in.readU8();
  if (resultCode == 0) {
    replyUser = in.readStdString32(kMaxReplyText);
    return true;
  }
  if (resultCode == 1) return true;
  replyMessage = in.readStdString32(kMaxReplyText);
  if (resultCode == 2) return true;
  replyType = in.readStdString8();
  if (resultCode == 3) closeCode = int(in.readU32());
  return true;
}

void UpcPamIpc::writeRequestTail(rdr::OutStream& out) {
  out.writeString8(service.c_str());
  out.writeU8(accountCheck ? 1 : 0);
}

void UacPamIpc::writeRequestTail(rdr::OutStream& out) {
  out.writeString8(service.c_str());
}

}  // namespace sysauth
