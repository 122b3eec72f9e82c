#include "smisc/FeatureRootSecurity.h"

#include <cstring>
#include <memory>

#include "crypto/RsaPublicKey.h"
#include "io/Io.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "smisc/smiscMessages.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"
#include "sysauth/RootCoprocess.h"
#include "sysauth/UnixSession.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc featureLog("FeatureRootSecurity");

const char* const kGetPublicKey = "GetPublicKey";
const char* const kGetPublicKeyReply = "GetPublicKeyReply";
const char* const kGeneratePrivateKey = "GeneratePrivateKey";
const char* const kGeneratePrivateKeyReply = "GeneratePrivateKeyReply";

plat::BoolParameter& gParamAtStart = rootSecurityParam();

void sendRequest(io::MsgIpc* channel, const char* name) {
  if (!channel || !channel->isAttached()) throw plat::Exception("No root coprocess");
  rdr::OutStreamV4& os = channel->writeMsg(name);
  os.endMsg(true);
}

// Waits for the reply with blocking reads; replies of other requests that
// come first go to their readers on the way.
void waitFor(io::MsgIpc* channel, const char* name) {
  channel->setPaused(true);
  try {
    channel->waitForMsg(name);
  } catch (...) {
    channel->setPaused(false);
    throw;
  }
  channel->setPaused(false);
}

}  // namespace

plat::BoolParameter& rootSecurityParam() {
  static plat::BoolParameter p("RootSecurity",
                               plat::LocKey("smisc_rootsecurity_param_rootsecurity"), false);
  return p;
}

FeatureRootSecurity::FeatureRootSecurity(score::SFeatureManager* manager,
                                         FeatureRsaKey* keyFeature_)
    : FeatureRootSecurity(manager, keyFeature_, sysauth::getRootCoprocessIpc()) {}

FeatureRootSecurity::FeatureRootSecurity(score::SFeatureManager* manager,
                                         FeatureRsaKey* keyFeature_, io::MsgIpc* channel)
    : score::SFeature("RootSecurity", manager), keyFeature(keyFeature_), channel_(channel) {
  (void)kRegistered;
  (void)gParamAtStart;
  if (channel_) {
    channel_->addReader(kGeneratePrivateKeyReply, this);
    channel_->addReader(kGetPublicKeyReply, this);
    setIpc(channel_);
  }
  rootSecurityParam().addCallback(this);
}

FeatureRootSecurity::~FeatureRootSecurity() {
  rootSecurityParam().removeCallback(this);
  if (providing && keyFeature) keyFeature->setProvider(nullptr);
  if (ipc) ipc->removeReader(this);
  ipc = nullptr;
}

bool FeatureRootSecurity::isEnabled() const {
  return score::SFeature::isEnabled() && rootSecurityParam().getValue() && channel_ != nullptr;
}

void FeatureRootSecurity::enabledChanged() {
  providing = isEnabled();
  if (keyFeature) keyFeature->setProvider(providing ? this : nullptr);
  // Their cancel no longer reaches this: nobody is told after this.
  if (!providing)
    for (KeyAsked& asked : keysAsked_)
      asked = {};
  score::SFeature::enabledChanged();
}

void FeatureRootSecurity::parameterChanged(plat::ConfigParameter*, int) {
  notifyObservers();
}

score::SModule* FeatureRootSecurity::createModule(score::SModuleMgr* core) {
  return new SModuleRootSecPhase(core, channel_, getManager()->authFactoryMgr());
}

bool FeatureRootSecurity::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  if (std::strcmp(name, kGeneratePrivateKeyReply) == 0) {
    generationAnswered(in.readU8() != 0);
    return true;
  }
  // A key reply may arrive in pieces: read again from its start until whole.
  if (!incoming_.read(in, false)) return false;
  keyAnswered();
  return true;
}

void FeatureRootSecurity::askKey(KeyAsked asked) {
  sendRequest(channel_, kGetPublicKey);
  keysAsked_.push_back(asked);
}

void FeatureRootSecurity::keyAnswered() {
  // A reply nobody waits for is dropped.
  if (keysAsked_.empty()) return;
  const KeyAsked asked = keysAsked_.front();
  keysAsked_.pop_front();
  if (asked.waiter) asked.waiter->publicKeyReady(incoming_);
  if (asked.afterGeneration && asked.progress) asked.progress->generating(false);
}

void FeatureRootSecurity::generationAnswered(bool newKey) {
  if (generationsAsked_.empty()) return;
  crypto::RsaPrivateKeyStore::Callback* progress = generationsAsked_.front();
  generationsAsked_.pop_front();
  if (!newKey) return;
  if (progress) progress->generating(true);
  try {
    askKey({nullptr, true, progress});
  } catch (plat::Exception& e) {
    featureLog.error("%s", e.message());
    if (progress) progress->generating(false);
  }
}

void FeatureRootSecurity::getPublicKey(crypto::RsaPublicKeyReady* waiter) {
  askKey({waiter, false, nullptr});
}

void FeatureRootSecurity::cancel(crypto::RsaPublicKeyReady* waiter) {
  for (KeyAsked& asked : keysAsked_)
    if (asked.waiter == waiter) asked.waiter = nullptr;
}

void FeatureRootSecurity::generatePrivateKey(crypto::RsaPrivateKeyStore::Callback* progress) {
  sendRequest(channel_, kGeneratePrivateKey);
  generationsAsked_.push_back(progress);
}

void FeatureRootSecurity::waitForAnswers() {
  while (!generationsAsked_.empty() || !keysAsked_.empty())
    waitFor(channel_, generationsAsked_.empty() ? kGetPublicKeyReply : kGeneratePrivateKeyReply);
}

// The module

SModuleRootSecPhase::SModuleRootSecPhase(score::SModuleMgr* core, io::MsgIpc* channel_,
                                         kxauth::SAuthFactoryMgr* auth_)
    : score::SModule(core), channel(channel_), auth(auth_) {
  if (svr::SServerRfb* server = getCore()->getServer()) server->setSecPhaseHandler(this);
}

SModuleRootSecPhase::~SModuleRootSecPhase() {
  svr::SServerRfb* server = getCore()->getServer();
  if (server && server->getSecPhaseHandler() == this) server->setSecPhaseHandler(nullptr);
}

void SModuleRootSecPhase::startSecurityPhase(svr::SConn& conn) {
  if (!channel || !channel->isAttached()) return;
  if (conn.getIo() && conn.getIo()->getFlags().count(plat::String("skipAuth"))) return;
  featureLog.status("Using root coprocess for security phase");
  // The connection owns it from here on.
  new svr::SProtoSecIpc(*channel, this, conn, auth);
}

kxauth::SSession* SModuleRootSecPhase::createSession(const char* userName) {
  // The permissions this server's list gives the account, its owner
  // included, as for a password the server checks itself.
  return new sysauth::UnixSession(userName, "Root");
}

}  // namespace smisc
