#include "svr/SecIpcSConn.h"

#include <algorithm>
#include <memory>

#include "kxauth/SSession.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "rfb/SProto.h"
#include "svr/RootCoprocessSec.h"
#include "svr/impl/collectBody.h"

namespace svr {

namespace {

plat::LogSrc vlog("SecIpcSConn");

// A u16 count of u8-length texts.
void readNames(rdr::InStream& is, std::vector<plat::String>& out) {
  const int n = is.readU16();
  out.clear();
  out.reserve(size_t(n));
  for (int i = 0; i < n; i++)
    out.push_back(is.readString8());
}

// The two replies that end a phase as refused, for one that never opened.
void refuse(io::MsgIpc& channel, const std::string& name, const rfb::ConnClose& reason) {
  if (!channel.isAttached()) return;
  rdr::OutStreamV4& first = channel.writeMsg(name.c_str());
  first.writeU8(1);
  first.endMsg(true);
  rdr::OutStreamV4& second = channel.writeMsg(name.c_str());
  second.writeU8(3);
  second.writeString8(reason.message());
  second.writeString8(reason.type());
  second.writeU8(uint8_t(reason.code()));
  second.endMsg(true);
}

}  // namespace

void SecIpcSConn::start(RootCoprocessSec& owner, io::MsgIpc& channel, const std::string& body) {
  rdr::MemInStream is(body.data(), int(body.size()));
  plat::String name;
  try {
    name = is.readString8();
  } catch (plat::Exception& e) {
    // Without a name there is no one to answer.
    vlog.error("SecIpc without a channel name: %s", e.message());
    return;
  }
  // The name becomes a reader of the shared channel: one that is not a
  // phase's own, or that an open phase holds, would take another's messages.
  const std::string wanted = name.str();
  bool taken = false;
  for (const SecIpcSConn* open : owner.phases_)
    taken = taken || open->name_ == wanted;
  if (wanted.size() <= 6 || wanted.compare(0, 6, "SecIpc") != 0 || taken) {
    vlog.error("SecIpc refused: unusable channel name \"%s\"", wanted.c_str());
    return;
  }
  const size_t held = owner.heldBytes();
  if (owner.phases_.size() >= RootCoprocessSec::kMaxPhases ||
      held + body.size() > RootCoprocessSec::kMaxHeldBytes) {
    vlog.error("%s refused: %zu security phases open, holding %zu bytes", wanted.c_str(),
               owner.phases_.size(), held);
    refuse(channel, wanted,
           rfb::ConnClose("Too many connections in their security phase", "TooManyConnections",
                          rfb::ConnClose::kCodeRefusal));
    return;
  }
  // Owns itself from here on.
  auto* conn = new SecIpcSConn(owner, channel);
  conn->name_ = name.str();
  conn->bodyBytes_ = body.size();
  channel.addReader(conn->name_.c_str(), conn);
  std::string rest = body.substr(size_t(is.pos()));
  try {
    conn->readSecIpc(rest);
  } catch (plat::Exception& e) {
    // Answered as a refusal with the first data message.
    conn->closeWith(e);
  }
  // The flags in it may hold pre-shared keys; the connection has its own copy.
  plat::secureZero(rest.data(), rest.size());
}

SecIpcSConn::SecIpcSConn(RootCoprocessSec& owner, io::MsgIpc& channel)
    : rfb::SConnection(this), owner_(owner) {
  setIpc(&channel);
  owner_.phases_.insert(this);
  setInStream(&input_);
  setOutStream(&output_);
  // No keep-alive during a security phase: its syncs would go to nobody.
  setKeepAlive(0);
}

SecIpcSConn::~SecIpcSConn() {
  // The protocol object and the session go while the streams they may hold
  // still exist.
  std::unique_ptr<rfb::SProto> proto(swapProto(nullptr));
  proto.reset();
  setSession(nullptr);
  // After the protocol object: a step it dropped resumes the input.
  resumeTimer_.stop();
  owner_.phases_.erase(this);
  if (ipc) ipc->removeReader(this);
  ipc = nullptr;
  io::dropIoFlags(flags_, "");
}

size_t SecIpcSConn::heldBytes() {
  return bodyBytes_ + inputHighWater_ + partial_.size() + size_t(output_.length());
}

void SecIpcSConn::readSecIpc(const std::string& rest) {
  rdr::MemInStream is(rest.data(), int(rest.size()));
  // Only the connection record; a protocol object comes from the restored
  // version below.
  rfb::Connection::unserialize(is);
  io::readIoFlags(is, flags_);
  rfb::SecNums types, skipAuthTypes;
  types.read(is);
  readNames(is, typeNames_);
  skipAuthTypes.read(is);
  readNames(is, skipAuthTypeNames_);
  suites_.read(is);
  flows_.read(is);
  skipAuthFlows_.read(is);
  types_.assign(types.begin(), types.end());
  skipAuthTypes_.assign(skipAuthTypes.begin(), skipAuthTypes.end());
  if (majorVersion < 3) throw plat::Exception(plat::kFmt, "SecIpc: bad version %d", majorVersion);
  applyPolicy();
  advancing_ = true;
  try {
    resumeSecurity();
  } catch (...) {
    advancing_ = false;
    throw;
  }
  advancing_ = false;
}

void SecIpcSConn::applyPolicy() {
  owner_.secTypes().setSecTypes(types_, typeNames_, skipAuthTypes_, skipAuthTypeNames_);
  owner_.ciphers().enabledSuites = suites_;
  owner_.authMethods().flows = flows_;
  owner_.authMethods().skipAuthFlows = skipAuthFlows_;
}

bool SecIpcSConn::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  try {
    if (!impl::collectBody(in, partial_, size_t(kStreamBytes) + 1)) return false;
  } catch (plat::Exception& e) {
    partial_.clear();
    closeWith(e);
    if (advance()) delete this;
    return true;
  }
  std::string body;
  body.swap(partial_);
  if (!body.empty() && body[0] != 0) {
    vlog.status("%s: Aborting", name_.c_str());
    delete this;
    return true;
  }
  try {
    if (body.empty()) throw plat::Exception("SecIpc: empty message");
    if (getState() == kSecurity) {
      const int n = int(body.size()) - 1;
      rdr::InStream& queued = input_;
      if (n > 0) {
        if (queued.nUnread() + n > kStreamBytes) throw rdr::OutStreamFull();
        const size_t queuedNow = size_t(input_.length() - queued.pos());
        if (queuedNow + size_t(n) > inputHighWater_ &&
            owner_.heldBytes() - inputHighWater_ + queuedNow + size_t(n) >
                RootCoprocessSec::kMaxHeldBytes)
          throw plat::Exception("Security phases hold too much data");
        rdr::OutStream& feed = input_;
        feed.writeBytes(body.data() + 1, n);
        feed.flush();
        inputHighWater_ = std::max(inputHighWater_, queuedNow + size_t(n));
      }
    }
  } catch (plat::Exception& e) {
    closeWith(e);
  }
  if (advance()) delete this;
  return true;
}

bool SecIpcSConn::advance() {
  if (getState() == kSecurity && !suspended_) {
    applyPolicy();
    advancing_ = true;
    try {
      while (getState() == kSecurity && !suspended_ && SConnection::processMsg()) {
      }
    } catch (rfb::ConnClose& e) {
      close(e);
    } catch (plat::Exception& e) {
      vlog.error("Exception during authentication: %s", e.message());
      closeWith(e);
    }
    advancing_ = false;
  }
  // A step that waits goes on when it is resumed; the client waits for the
  // answer meanwhile.
  if (getState() == kSecurity && suspended_) return false;
  reply();
  return getState() != kSecurity;
}

void SecIpcSConn::reply() {
  const State state = getState();
  PLAT_ASSERT(state == kSecurity || state == kQuerying || state == kClosed);
  if (!ipc || !ipc->isAttached()) return;
  rdr::OutStreamV4& first = ipc->writeMsg(name_.c_str());
  first.writeU8(state == kSecurity ? 0 : 1);
  first.writeBytes(output_.data(), int(output_.length()));
  first.endMsg(true);
  output_.reset();
  if (state == kSecurity) return;

  // Built whole first, so that a failure leaves no half message.
  rdr::MemOutStream outcome;
  kxauth::SSession* session = getSession();
  if (state == kQuerying && session) {
    try {
      outcome.writeU8(2);
      outcome.writeString8(session->name.str());
      session->writeTo(outcome);
      proto()->serialize(outcome);
    } catch (plat::Exception& e) {
      vlog.error("%s: outcome not written: %s", name_.c_str(), e.message());
      outcome.reset();
      close(rfb::ConnClose(e.message(), e.type(), rfb::ConnClose::kCodeSilent));
    }
  } else if (state == kQuerying) {
    close(rfb::ConnClose("No session", "AuthDenied", rfb::ConnClose::kCodeRefusal));
  }
  if (outcome.length() == 0) {
    const rfb::ConnClose& r = getCloseReason();
    outcome.writeU8(3);
    outcome.writeString8(r.text() ? r.text() : r.message());
    outcome.writeString8(r.type());
    outcome.writeU8(uint8_t(r.code()));
  }
  rdr::OutStreamV4& second = ipc->writeMsg(name_.c_str());
  second.writeBytes(outcome.data(), int(outcome.length()));
  second.endMsg(true);
}

void SecIpcSConn::closeWith(const plat::Exception& e) {
  if (const auto* cc = dynamic_cast<const rfb::ConnClose*>(&e)) {
    close(*cc);
    return;
  }
  close(rfb::ConnClose(e.message(), e.type(), rfb::ConnClose::kCodeSilent));
}

void SecIpcSConn::suspendMsgs(bool suspend) {
  suspended_ = suspend;
  if (suspend || advancing_) return;
  resumeTimer_.start(0);
}

bool SecIpcSConn::handleTimeout(plat::Timer* timer) {
  if (timer != &resumeTimer_) return rfb::SConnection::handleTimeout(timer);
  if (!suspended_ && advance()) delete this;
  return false;
}

void SecIpcSConn::ipcDestroyed(io::MsgIpc* channel) {
  if (channel == ipc) ipc = nullptr;
}

bool SecIpcSConn::queryConnect(rfb::SConnection&) {
  return false;
}

rfb::SSecTypeFactoryMgr* SecIpcSConn::securityTypeFactory() {
  return &owner_.secTypes();
}

rfb::SCipherFactoryMgr* SecIpcSConn::cipherFactory(rfb::SConnection&) {
  return &owner_.ciphers();
}

kxauth::SAuthProtoFactory* SecIpcSConn::authProtoFactory(rfb::SConnection&) {
  return &owner_.authProto();
}

}  // namespace svr
