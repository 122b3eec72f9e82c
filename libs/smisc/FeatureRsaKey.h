#pragma once

// The server's RSA identity key: one source for the process, the key
// commands "-generatekeys [force]" and "-dumpPublicKey", and a module per
// core that publishes the key's signature and catchphrase.

#include "crypto/RsaKeyHash.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyStore.h"
#include "crypto/RsaPublicKeyGetter.h"
#include "crypto/RsaPublicKeyReady.h"
#include "plat/MBuf.h"
#include "plat/String.h"
#include "score/SFeature.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace crypto {
class RsaPrivateKeyStoreFile;
class RsaPublicKey;
}  // namespace crypto

namespace plat {
class StringParameter;
}

namespace smisc {

// Where the key lives when it is not in the key file (the root coprocess).
// Its answers come later on the loop, which serves everything else meanwhile.
class PublicKeyProvider {
 public:
  virtual ~PublicKeyProvider() = default;
  // waiter: not owned; told the key unless it cancels first.
  virtual void getPublicKey(crypto::RsaPublicKeyReady* waiter) = 0;
  virtual void cancel(crypto::RsaPublicKeyReady* waiter) = 0;
  // Makes sure a key exists; a new one is told to progress (not owned, may
  // be null; it must outlive the answer).
  virtual void generatePrivateKey(crypto::RsaPrivateKeyStore::Callback* progress) = 0;
  // For the key commands, which run before any loop: reads the answers to
  // the requests under way with blocking reads until none is left.
  virtual void waitForAnswers() = 0;
};

// RsaPrivateKeyFile, "$ZEL_PROFILE_DIR/private.key".
plat::StringParameter& rsaPrivateKeyFileParam();

class FeatureRsaKey : public score::SFeature,
                      public crypto::RsaPrivateKeyGetter,
                      public crypto::RsaPublicKeyGetter {
 public:
  FeatureRsaKey(const char* name, score::SFeatureManager* manager);

  virtual crypto::RsaPrivateKeyStore& getStore() = 0;
  // The key file's loading, where the store has one.
  virtual bool loadStoredPublicKey(crypto::RsaPublicKey& key) = 0;

  void getPrivateKey(crypto::RsaPrivateKeyReady* waiter) override;
  void cancel(crypto::RsaPrivateKeyReady* waiter) override;
  void getPublicKey(crypto::RsaPublicKeyReady* waiter) override;
  void cancel(crypto::RsaPublicKeyReady* waiter) override;
  // True when key was filled. Blocks until the provider answers: for the
  // key commands only.
  bool loadPublicKey(crypto::RsaPublicKey& key);
  // progress: not owned, may be null. sliced: in timer slices.
  void generate(crypto::RsaPrivateKeyStore::Callback* progress, bool force, bool sliced);

  // provider: not owned, or null.
  void setProvider(PublicKeyProvider* provider) { provider_ = provider; }

  void serverStarted() override;
  bool processArg(score::ArgCursor& cursor) override;
  void printCommandUsage(FILE* out, bool all) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

 private:
  PublicKeyProvider* provider_ = nullptr;  // not owned
};

class FeatureRsaKeyFile : public FeatureRsaKey {
 public:
  explicit FeatureRsaKeyFile(score::SFeatureManager* manager);
  // The process-wide key file store, made on first use over the expanded
  // RsaPrivateKeyFile and never replaced.
  crypto::RsaPrivateKeyStore& getStore() override;
  bool loadStoredPublicKey(crypto::RsaPublicKey& key) override;
};

// The catchphrase of a key hash: six words, capitalised in threes:
// "Word word word. Word word word".
plat::String catchphrase(const crypto::RsaKeyHash& hash);

class SModuleRsaKey : public score::SModule, private crypto::RsaPublicKeyReady {
 public:
  SModuleRsaKey(score::SModuleMgr* core, FeatureRsaKey* feature);
  // Cancels a pending request and clears its nodes.
  ~SModuleRsaKey() override;

  void updateStatus(score::SModuleMgr* core) override;

 private:
  void publicKeyReady(const crypto::RsaPublicKey& key) override;
  void clearInfo();

  FeatureRsaKey* feature_;  // not owned
  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
  plat::MBuf<unsigned char> lastHash_;
  plat::String lastSignature_;
  bool answered_ = false;
};

}  // namespace smisc
