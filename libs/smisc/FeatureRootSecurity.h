#pragma once

// Root security: with RootSecurity on, a server started through the
// privileged launcher runs every incoming connection's security phase in
// the root coprocess and keeps its private key there too.

#include <memory>

#include "io/MsgIpc.h"
#include "plat/ParameterChangedCallback.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "smisc/FeatureRsaKey.h"
#include "svr/QueryConnHandler.h"
#include "svr/SProtoSecIpc.h"

namespace crypto {
class RsaPublicKey;
}
namespace kxauth {
class SAuthFactoryMgr;
}
namespace plat {
class BoolParameter;
}

namespace smisc {

// RootSecurity, false by default.
plat::BoolParameter& rootSecurityParam();

class FeatureRootSecurity : public score::SFeature,
                            public PublicKeyProvider,
                            private plat::ParameterChangedCallback,
                            private io::MsgIpc::Reader {
 public:
  // keyFeature: not owned, outlives this. Takes the process's coprocess
  // channel (sysauth::getRootCoprocessIpc).
  FeatureRootSecurity(score::SFeatureManager* manager, FeatureRsaKey* keyFeature);
  // channel: the coprocess channel, not owned, or null for none.
  FeatureRootSecurity(score::SFeatureManager* manager, FeatureRsaKey* keyFeature,
                      io::MsgIpc* channel);
  ~FeatureRootSecurity() override;

  // Enabled, RootSecurity on and a coprocess channel.
  bool isEnabled() const override;
  // Installs or removes this object as the key feature's provider.
  void enabledChanged() override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // PublicKeyProvider: requests answered by the coprocess, waited for on
  // the channel.
  void getPublicKey(crypto::RsaPublicKey& key) override;
  void generatePrivateKey(crypto::RsaPrivateKeyStore::Callback* progress) override;

  io::MsgIpc* channel() const { return channel_; }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  FeatureRsaKey* keyFeature;                  // not owned
  io::MsgIpc* channel_;                       // not owned; may be null
  crypto::RsaPublicKey* keyToFill = nullptr;  // not owned; the pending request's
  std::unique_ptr<crypto::RsaPublicKey> unsolicited;
  bool newKey = false;
  bool providing = false;
};

// One per core: moves each incoming connection's security phase into the
// coprocess.
class SModuleRootSecPhase : public score::SModule,
                            public svr::SecPhaseHandler,
                            public svr::SProtoSecIpc::Callback {
 public:
  // channel, auth: not owned, outlive this; auth may be null.
  SModuleRootSecPhase(score::SModuleMgr* core, io::MsgIpc* channel, kxauth::SAuthFactoryMgr* auth);
  ~SModuleRootSecPhase() override;

  void startSecurityPhase(svr::SConn& conn) override;
  // An empty session marked "Root"; the verdict's session form fills it.
  kxauth::SSession* createSession(const char* userName) override;

 private:
  io::MsgIpc* channel;            // not owned
  kxauth::SAuthFactoryMgr* auth;  // not owned; may be null
};

}  // namespace smisc
