#include "smisc/FeatureRootSecurity.h"

#include <cstring>
#include <memory>

#include "crypto/RsaPublicKey.h"
#include "io/Io.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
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
    : score::SFeature("RootSecurity", manager),
      keyFeature(keyFeature_),
      channel_(channel),
      unsolicited(std::make_unique<crypto::RsaPublicKey>()) {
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
    newKey = in.readU8() != 0;
    return true;
  }
  // A reply nobody waits for is read (resuming like any other) and dropped.
  crypto::RsaPublicKey& target = keyToFill ? *keyToFill : *unsolicited;
  return target.read(in, false);
}

void FeatureRootSecurity::getPublicKey(crypto::RsaPublicKey& key) {
  plat::ScopeExit restore([this, previous = keyToFill] { keyToFill = previous; });
  keyToFill = &key;
  sendRequest(channel_, kGetPublicKey);
  waitFor(channel_, kGetPublicKeyReply);
}

void FeatureRootSecurity::generatePrivateKey(crypto::RsaPrivateKeyStore::Callback* progress) {
  newKey = false;
  sendRequest(channel_, kGeneratePrivateKey);
  waitFor(channel_, kGeneratePrivateKeyReply);
  if (!newKey) return;
  newKey = false;
  if (progress) progress->generating(true);
  crypto::RsaPublicKey scratch;
  getPublicKey(scratch);
  if (progress) progress->generating(false);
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
