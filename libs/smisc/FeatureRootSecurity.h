#pragma once

// Root security: with RootSecurity on, a server started through the
// privileged launcher runs every incoming connection's security phase in
// the root coprocess and keeps its private key there too.

#include <deque>
#include <memory>

#include "crypto/RsaPublicKey.h"
#include "io/MsgIpc.h"
#include "plat/ParameterChangedCallback.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "smisc/FeatureRsaKey.h"
#include "svr/QueryConnHandler.h"
#include "svr/SProtoSecIpc.h"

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

  // PublicKeyProvider: requests answered by the coprocess, in the order
  // asked, their replies read by the channel on the loop. A new key is
  // fetched once before progress hears that the generation ended.
  void getPublicKey(crypto::RsaPublicKeyReady* waiter) override;
  void cancel(crypto::RsaPublicKeyReady* waiter) override;
  void generatePrivateKey(crypto::RsaPrivateKeyStore::Callback* progress) override;
  void waitForAnswers() override;

  io::MsgIpc* channel() const { return channel_; }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  // One request sent; its reply still to come. Waiter and progress are
  // not owned; a waiter that cancelled is null.
  struct KeyAsked {
    crypto::RsaPublicKeyReady* waiter = nullptr;
    // The fetch after a new key: progress hears the end.
    bool afterGeneration = false;
    crypto::RsaPrivateKeyStore::Callback* progress = nullptr;
  };
  void askKey(KeyAsked asked);
  void keyAnswered();
  void generationAnswered(bool newKey);

  FeatureRsaKey* keyFeature;  // not owned
  io::MsgIpc* channel_;       // not owned; may be null
  std::deque<KeyAsked> keysAsked_;
  std::deque<crypto::RsaPrivateKeyStore::Callback*> generationsAsked_;
  crypto::RsaPublicKey incoming_;  // the key reply being read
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
