#include "kxauth/SAuthProtoImpl.h"

#include <algorithm>

#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoCallback.h"
#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"

namespace kxauth {

namespace {

plat::LogSrc vlog("SAuthProtoImpl");

const int kTextsRegistered = registerMessages();

// Wipes and frees offer data taken from a record.
struct OfferData {
  ~OfferData() {
    if (data && sensitive) plat::secureZero(data, size_t(length));
    delete[] data;
  }
  uint8_t* data = nullptr;
  int length = 0;
  bool sensitive = false;
};

}  // namespace

SAuthProtoImpl::SAuthProtoImpl(SAuthProtoCallback* callback_, SAuthFactoryMgr* mgr_)
    : callback(callback_), mgr(mgr_) {
  (void)kTextsRegistered;
}

SAuthProtoImpl::~SAuthProtoImpl() {
  // The method goes before the session it may point at.
  auth.reset();
}

void SAuthProtoImpl::start() {
  mgr->getFlows(authFlows, callback->connProperties());
  if (std::any_of(authFlows.begin(), authFlows.end(), [](const Flow& f) { return f.empty(); })) {
    vlog.status("No auth required");
    session_.reset(mgr->createNoneSession());
  }
  offerMethods();
}

void SAuthProtoImpl::offerMethods() {
  if (std::any_of(authFlows.begin(), authFlows.end(), [](const Flow& f) { return f.empty(); })) {
    callback->authenticated(session_.release());
    return;
  }
  offered.clear();
  methodTexts_ = authFlows.firstTexts(-1);
  rdr::MemOutStream data;
  for (auto flow = authFlows.begin(); flow != authFlows.end();) {
    const uint32_t m = flow->front().method;
    data.reset();
    if (!mgr->writeOffer(m, this, data)) {
      flow = authFlows.erase(flow);
      continue;
    }
    offered.emplace_back(m, reinterpret_cast<const uint8_t*>(data.data()), data.length());
    vlog.status("Offering auth method %s(%d) [required=%d]", authMethodName(m).str(), int(m), 1);
    ++flow;
  }
  if (offered.empty()) {
    const char* key =
        failedMethods.empty() ? "kxauth_no_auth_methods_initial" : "kxauth_no_auth_methods_left";
    throw rfb::ConnClose(loc::translate(key), "NoAuthMethods", rfb::ConnClose::kCodeRefusal);
  }
  // The whole body first: a list the form cannot carry is refused before a
  // message is begun.
  rdr::MemOutStream body;
  body.writeU8(1);
  offered.write(body);
  rdr::OutStream* os = callback->startMsg(msgTypeAuthRequest);
  os->writeBytes(body.data(), body.length());
  callback->endMsg(true);
  expectMsgType = msgTypeAuthSelect;
}

bool SAuthProtoImpl::processMsg(int type) {
  if (type != expectMsgType) {
    plat::ProtocolError e(nullptr);
    e.appendf("invalid auth msg type %d", type);
    throw e;
  }
  if (type == msgTypeAuthExchange) {
    // Only reached with a method running.
    if (!auth) throw plat::ProtocolError("no auth method is running");
    struct Restore {
      bool& flag;
      bool old;
      ~Restore() { flag = old; }
    } restore{inMethod, inMethod};
    inMethod = true;
    const bool consumed = auth->processMsg();
    if (consumed && auth->finished) methodDone();
    return consumed;
  }

  rdr::InStream* in = callback->inStream();
  const uint32_t m = in->readU16();
  auto chosen = std::find_if(offered.begin(), offered.end(),
                             [m](const AuthRequest& r) { return r.method == m; });
  if (chosen == offered.end()) throw plat::ProtocolError("selected method was not offered");
  vlog.status("Client chose auth method %s(%d)", authMethodName(m).str(), int(m));
  OfferData data;
  data.sensitive = chosen->sensitive;
  data.data = chosen->takeData(&data.length);
  offered.clear();
  expectMsgType = msgTypeAuthExchange;
  methodTexts_ = authFlows.firstTexts(m);
  auth.reset(mgr->create(m, this, data.length, data.data));
  auth->start();
  return true;
}

void SAuthProtoImpl::methodDone() {
  bool succeeded = auth->succeeded;
  plat::String stepText;
  if (succeeded) {
    // The flows move on with the text of the verifier or method that
    // vouched for this step; a success without one counts as a failure.
    if (session_ && !session_->texts.empty() && !stepTextMissing)
      stepText = session_->texts.back();
    else
      succeeded = false;
    if (!succeeded && session_ && session_->texts.empty()) session_.reset();
  }
  stepTextMissing = false;
  const uint32_t m = auth->methodNum();
  if (succeeded) {
    authFlows.advance(m, stepText.get());
  } else {
    if (!auth->keepFlowsOnFailure()) failedMethods.push_back(m);
    authFlows.removeFlowsWith(failedMethods);
  }
  methodTexts_.clear();
  auth.reset();
  offerMethods();
}

void SAuthProtoImpl::setSession(SSession* s) {
  if (!s) return;
  // Only a running method hands a session over; finishing it below needs it.
  PLAT_ASSERT_RAISE(auth != nullptr);
  stepTextMissing = s->texts.empty();
  if (session_)
    session_->merge(*s);
  else
    session_.reset(s);
  if (inMethod) return;
  try {
    methodDone();
  } catch (rfb::ConnClose& e) {
    callback->close(e);
  } catch (plat::Exception& e) {
    callback->close(rfb::ConnClose(e.message(), e.type(), rfb::ConnClose::kCodeSilent));
  }
}

int SAuthProtoImpl::intAttribute(int which) {
  return callback->intAttribute(which);
}

const io::IoFlags& SAuthProtoImpl::connProperties() {
  return callback->connProperties();
}

io::Io* SAuthProtoImpl::io() {
  return callback->io();
}

void SAuthProtoImpl::suspendMsgs(bool suspend) {
  callback->suspendMsgs(suspend);
}

void SAuthProtoImpl::authClose(const rfb::ConnClose& reason) {
  callback->close(reason);
}

void SAuthProtoImpl::authCloseEx(const plat::Exception& e) {
  callback->closeOnException(e);
}

std::span<const uint8_t> SAuthProtoImpl::channelData() {
  return callback->channelData();
}

rdr::InStream* SAuthProtoImpl::inStream() {
  return callback->inStream();
}

rdr::OutStream* SAuthProtoImpl::startMsg(int type) {
  return callback->startMsg(type);
}

void SAuthProtoImpl::endMsg(bool flush) {
  callback->endMsg(flush);
}

SAuthProto* SAuthProtoFactoryImpl::create(SAuthProtoCallback* cb) {
  return new SAuthProtoImpl(cb, mgr);
}

}  // namespace kxauth
