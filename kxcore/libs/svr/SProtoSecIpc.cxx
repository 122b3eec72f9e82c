#include "svr/SProtoSecIpc.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/PskParams.h"
#include "io/Io.h"
#include "kxauth/AuthDenied.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthFlows.h"
#include "kxauth/SSession.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"
#include "rdr/OutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnCallback.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "rfb/SecNums.h"

namespace svr {

namespace {

plat::LogSrc vlog("SProtoSecIpc");

// Names are never reused while the process runs: a late reply for a
// connection that went away must not reach a newer one.
std::atomic<unsigned long long> nextChannelSerial{1};

plat::String makeChannelName() {
  char name[48];
  std::snprintf(name, sizeof(name), "SecIpc%llu", nextChannelSerial.fetch_add(1));
  return plat::String(name);
}

// A u16 count of u8-length texts.
void writeNames(rdr::OutStream& os, const std::vector<plat::String>& names) {
  PLAT_ASSERT(names.size() < 65536);
  os.writeU16(uint16_t(names.size()));
  for (const plat::String& n : names)
    os.writeString8(n.str());
}

void writeSecTypes(rdr::OutStream& os, rfb::SSecTypeFactoryMgr* mgr, const io::IoFlags& flags) {
  std::vector<uint32_t> types;
  std::vector<plat::String> names;
  if (mgr) mgr->getSecTypes(types, &names, flags);
  rfb::SecNums nums;
  nums.assign(types.begin(), types.end());
  nums.write(os);
  writeNames(os, names);
}

// A copy of a connection's flags, zeroed when it goes.
struct WipedFlags {
  ~WipedFlags() { io::dropIoFlags(set, ""); }
  io::IoFlags set;
};

// A message body that holds the flags, zeroed when it goes.
struct WipedBody {
  ~WipedBody() { plat::secureZero(os.data(), size_t(os.length())); }
  rdr::MemOutStream os;
};

// A reply body: the largest is a verdict, the protocol state with the name
// and a session of the longest name and 255 texts.
constexpr size_t kMaxReply = size_t(SProtoSecIpc::kMaxPending) + 72 * 1024;

}  // namespace

SProtoSecIpc::SProtoSecIpc(io::MsgIpc& channel, Callback* callback_, rfb::SConnection& conn_,
                           kxauth::SAuthFactoryMgr* auth)
    : SProto(conn_), callback(callback_), channelName_(makeChannelName()) {
  PLAT_ASSERT(conn_.getSCallback());
  channel.addReader(channelName_.str(), this);
  setIpc(&channel);
  writeSecIpc(auth);
  savedProto.reset(conn_.swapProto(this));
}

SProtoSecIpc::~SProtoSecIpc() {
  if (status_ < 2 && ipc && ipc->isAttached()) {
    try {
      rdr::OutStreamV4& os = ipc->writeMsg(channelName_.str());
      os.writeU8(1);
      os.endMsg(true);
    } catch (plat::Exception& e) {
      vlog.debug("abandon not sent: %s", e.message());
    }
  }
  savedProto.reset();
  if (ipc) ipc->removeReader(this);
  ipc = nullptr;
}

void SProtoSecIpc::writeSecIpc(kxauth::SAuthFactoryMgr* auth) {
  rfb::SConnection& c = connection();
  rfb::SConnCallback* cb = c.getSCallback();
  // The flags may carry pre-shared keys: every copy is zeroed when it goes.
  WipedFlags copy, reverseCopy, forwardCopy;
  copy.set = c.ioProperties();
  const io::IoFlags& flags = copy.set;
  io::IoFlags& reverse = reverseCopy.set;
  reverse = flags;
  reverse.insert(plat::String("skipAuth"));
  io::IoFlags& forward = forwardCopy.set;
  forward = flags;
  forward.erase(plat::String("skipAuth"));

  // Built whole first: a list that cannot be written must not leave half a
  // message on the channel.
  WipedBody body;
  rdr::MemOutStream& os = body.os;
  os.writeString8(channelName_.str());
  c.rfb::Connection::serialize(os);
  PLAT_ASSERT(flags.size() < 256);
  io::writeIoFlags(os, flags);
  rfb::SSecTypeFactoryMgr* secTypes = cb->securityTypeFactory();
  writeSecTypes(os, secTypes, forward);
  writeSecTypes(os, secTypes, reverse);
  rfb::SecNums suites;
  if (rfb::SCipherFactoryMgr* ciphers = cb->cipherFactory(c)) ciphers->listSuites(suites, flags);
  suites.write(os);
  kxauth::SAuthFlows flows, reverseFlows;
  if (auth) {
    auth->getFlows(flows, forward);
    auth->getFlows(reverseFlows, reverse);
  }
  flows.write(os);
  reverseFlows.write(os);
  rdr::OutStreamV4& msg = ipc->writeMsg("SecIpc");
  msg.writeBytes(os.data(), os.length());
  msg.endMsg(true);
  // The coprocess runs the cipher suite and holds the keys from here on;
  // this process never reads them again.
  for (const char* prefix : crypto::kPskParamPrefixes)
    c.dropIoProperties(prefix);
}

// Relaying

bool SProtoSecIpc::processMsg() {
  if (awaiting != Awaiting::kNothing) return false;
  rdr::InStream& in = connection().getInStream();
  pending.reset();
  while (in.check(false, 1)) {
    if (pending.length() >= kMaxPending)
      throw plat::Exception("SProtoSecIpc: too much data from client");
    int n = std::min(in.nUnread(), kMaxPending - int(pending.length()));
    pending.writeBytes(in.advance(n), n);
    // A check that finds nothing more rewinds to the checkpoint.
    in.setCheckpoint();
  }
  // The first step goes out empty: the coprocess answers it with its
  // opening bytes (the offer the viewer waits for).
  if (pending.length() == 0 && firstStepSent) return false;
  try {
    sendData();
  } catch (plat::Exception& e) {
    throw plat::Exception(plat::kFmt, "SProtoSecIpc: %s", e.message());
  }
  return false;
}

void SProtoSecIpc::sendData() {
  if (!ipc || !ipc->isAttached()) throw plat::Exception("root coprocess channel closed");
  rdr::OutStreamV4& os = ipc->writeMsg(channelName_.str());
  os.writeU8(0);
  os.writeBytes(pending.data(), pending.length());
  os.endMsg(true);
  pending.reset();
  firstStepSent = true;
  awaiting = Awaiting::kFirst;
  connection().suspendMsgs(true);
}

bool SProtoSecIpc::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // The body collects here over as many calls as its arrival takes (a
  // checkpoint after each piece, so nothing is read twice); its effects run
  // once, after it has all arrived.
  try {
    for (;;) {
      if (in.atEnd()) break;
      if (in.nUnread() == 0 && !in.check(false, 1)) return false;
      const int n = in.nUnread();
      if (reply.size() + size_t(n) > kMaxReply) throw rdr::OutStreamFull();
      const auto* bytes = reinterpret_cast<const uint8_t*>(in.advance(n));
      reply.insert(reply.end(), bytes, bytes + n);
      in.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    return false;
  } catch (plat::Exception& e) {
    reply.clear();
    fail(e);
    return true;
  }
  std::vector<uint8_t> body;
  body.swap(reply);
  handleReply(body.data(), body.size());
  return true;
}

void SProtoSecIpc::handleReply(const uint8_t* body, size_t length) {
  try {
    if (length < 1) throw plat::Exception("empty reply");
    const int status = body[0];
    if (awaiting == Awaiting::kNothing)
      throw plat::Exception(plat::kFmt, "reply out of order (status %d, none expected)", status);
    if (awaiting == Awaiting::kVerdict && status < 2)
      throw plat::Exception(plat::kFmt, "reply out of order (status %d, verdict expected)", status);
    status_ = status;
    if (status <= 1) {
      forwardToViewer(body + 1, length - 1);
      if (status == 1) {
        awaiting = Awaiting::kVerdict;
        return;
      }
      awaiting = Awaiting::kNothing;
      connection().suspendMsgs(false);
      return;
    }
    awaiting = Awaiting::kNothing;
    if (status == 2)
      accept(body + 1, length - 1);
    else
      refuse(body + 1, length - 1);
  } catch (plat::Exception& e) {
    fail(e);
  }
}

void SProtoSecIpc::forwardToViewer(const uint8_t* data, size_t length) {
  rdr::OutStream& os = connection().getOutStream();
  os.writeBytes(data, int(length));
  os.flush();
}

void SProtoSecIpc::accept(const uint8_t* body, size_t length) {
  rfb::SConnection& conn_ = connection();
  rdr::MemInStream is(body, int(length));
  userName = is.readString8();
  // The coprocess vouches for the account and its methods only: what the
  // account may do is this server's answer for it, as when the server
  // checks a password itself (the coprocess runs as root, so its own list
  // could not tell the server's owner).
  kxauth::SSessionWithPerms vouched;
  vouched.readFrom(is);
  std::unique_ptr<kxauth::SSession> session;
  if (callback) {
    const std::string full = vouched.name.str();
    if (full.empty() || full.substr(0, 255) != userName.str())
      throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
    session.reset(callback->createSession(full.c_str()));
    session->name = vouched.name;
    session->texts.insert(session->texts.end(), vouched.texts.begin(), vouched.texts.end());
  } else {
    auto* plain = new kxauth::SSessionWithPerms();
    session.reset(plain);
    plain->name = vouched.name;
    plain->permissions = vouched.permissions;
    plain->guest = vouched.guest;
    plain->texts = vouched.texts;
  }
  // The rest is the protocol state.
  if (length - size_t(is.pos()) >= size_t(kMaxPending)) throw rdr::OutStreamFull();

  // From here on this object is out of the connection and goes when this
  // call ends.
  std::unique_ptr<rfb::SProto> self(conn_.swapProto(savedProto.release()));
  PLAT_ASSERT(self.get() == this);
  try {
    conn_.proto()->unserialize(is);
    // The name travels cut to 255 bytes; the session carries it whole.
    std::string full = session->name.str();
    const bool named = !full.empty() && full.substr(0, 255) == userName.str();
    conn_.setSession(session.release());
    kxauth::SSession* installed = conn_.getSession();
    if (!named || !installed || !installed->grantsAccess())
      throw kxauth::AuthDenied(loc::translate("kxauth_error_access_denied"));
    conn_.securityCompleted();
    conn_.suspendMsgs(false);
  } catch (plat::Exception& e) {
    fail(e);
  }
}

void SProtoSecIpc::refuse(const uint8_t* body, size_t length) {
  rfb::SConnection& conn_ = connection();
  rdr::MemInStream is(body, int(length));
  plat::String reason = is.readString8();
  plat::String type = is.readString8();
  const int code = is.readU8();
  closeReason = rfb::ConnClose(reason.str(), type.str(), code);
  std::unique_ptr<rfb::SProto> self(conn_.swapProto(nullptr));
  PLAT_ASSERT(self.get() == this);
  conn_.close(closeReason);
}

void SProtoSecIpc::fail(const plat::Exception& e) {
  rfb::SConnection& conn_ = connection();
  if (conn_.isClosed()) return;
  vlog.status("%s: %s", channelName_.str(), e.message());
  rfb::ConnClose reason;
  if (const auto* cc = dynamic_cast<const rfb::ConnClose*>(&e))
    reason = *cc;
  else
    reason = rfb::ConnClose(plat::Exception(plat::kFmt, "SProtoSecIpc: %s", e.message()).message(),
                            e.type(), rfb::ConnClose::kCodeSilent);
  conn_.close(reason);
}

// The channel

void SProtoSecIpc::attached(io::MsgIpc* channel) {
  if (channel != ipc || channel->isAttached()) return;
  fail(plat::Exception("root coprocess channel closed"));
}

void SProtoSecIpc::ipcDestroyed(io::MsgIpc* channel) {
  if (channel != ipc) return;
  ipc = nullptr;
  fail(plat::Exception("root coprocess channel closed"));
}

// The generation's own operations have no place here.

void SProtoSecIpc::authenticated() {
  throw plat::Exception("SProtoSecIpc: not authenticated yet");
}

void SProtoSecIpc::writeFailure(const rfb::ConnClose&) {}

bool SProtoSecIpc::setStateFn(Step) {
  throw plat::Exception("SProtoSecIpc: no message steps during the security phase");
}

bool SProtoSecIpc::readInitData() {
  throw plat::Exception("SProtoSecIpc: no ClientInit during the security phase");
}

}  // namespace svr
