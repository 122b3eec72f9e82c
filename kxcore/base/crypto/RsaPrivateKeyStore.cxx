#include "crypto/RsaPrivateKeyStore.h"

#include <algorithm>
#include <cstdio>

#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyMissing.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/RsaPublicKeyReady.h"
#include "crypto/cryptoMessages.h"
#include "loc/Localize.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"

namespace crypto {

RsaPrivateKeyGetter::~RsaPrivateKeyGetter() = default;
RsaPublicKeyGetter::~RsaPublicKeyGetter() = default;
RsaPrivateKeyStore::Callback::~Callback() = default;

namespace {

plat::LogSrc vlog("RsaPrivateKeyStore");

const int kTranslationsLoaded = (loadBuiltInTranslations(), 0);

template <typename T>
void addOnce(std::vector<T*>& list, T* waiter) {
  if (std::find(list.begin(), list.end(), waiter) == list.end()) list.push_back(waiter);
}

template <typename T>
void remove(std::vector<T*>& list, T* waiter) {
  list.erase(std::remove(list.begin(), list.end(), waiter), list.end());
}

}  // namespace

void RsaPrivateKeyStore::CmdLineGenCallback::generating(bool started) {
  (void)kTranslationsLoaded;
  if (started)
    printf("%s%c", loc::translate("crypto_rsastore_generatingkey", __FILE__, __LINE__), ' ');
  else
    printf("%s\n", loc::translate("crypto_rsastore_generatingkeydone", __FILE__, __LINE__));
  fflush(stdout);
}

RsaPrivateKeyStore::RsaPrivateKeyStore(Callback* progressCb_, bool generateIfMissing_,
                                       bool hexFile_)
    : progressCb(progressCb_), generateIfMissing(generateIfMissing_), hexFile(hexFile_) {}

RsaPrivateKeyStore::~RsaPrivateKeyStore() = default;

void RsaPrivateKeyStore::getPrivateKey(RsaPrivateKeyReady* waiter) {
  {
    RsaPrivateKey key;
    if (load(key)) {
      waiter->keyReady(key);
      return;
    }
  }
  if (!generateIfMissing && !generating) throw RsaPrivateKeyMissing();
  addOnce(privateWaiters, waiter);
  startGeneration(true);
}

void RsaPrivateKeyStore::cancel(RsaPrivateKeyReady* waiter) {
  remove(privateWaiters, waiter);
}

void RsaPrivateKeyStore::getPublicKey(RsaPublicKeyReady* waiter) {
  {
    RsaPublicKey key;
    if (loadPublicKey(key)) {
      waiter->publicKeyReady(key);
      return;
    }
  }
  if (!generateIfMissing && !generating) throw RsaPrivateKeyMissing();
  addOnce(publicWaiters, waiter);
  startGeneration(true);
}

void RsaPrivateKeyStore::cancel(RsaPublicKeyReady* waiter) {
  remove(publicWaiters, waiter);
}

bool RsaPrivateKeyStore::ensureKey(bool tryLoad, bool async) {
  if (tryLoad) {
    RsaPrivateKey key;
    if (load(key)) return true;
  }
  startGeneration(async);
  return false;
}

bool RsaPrivateKeyStore::loadPublicKey(RsaPublicKey& key) {
  RsaPrivateKey privateKey;
  if (!load(privateKey)) return false;
  key.assign(privateKey);
  return true;
}

void RsaPrivateKeyStore::startGeneration(bool async) {
  if (generating) return;
  generating = std::make_unique<RsaPrivateKey>();
  if (progressCb) progressCb->generating(true);
  // Synchronously, keyReady has run (and freed the key) when this returns.
  plat::ScopeExit dropOnFailure([this] { generating.reset(); });
  generating->generate(this, async);
  dropOnFailure.dismiss();
}

void RsaPrivateKeyStore::keyReady(RsaPrivateKey& key) {
  try {
    save(key);
  } catch (plat::Exception& e) {
    vlog.error("Error storing private key: %s", e.message());
  }
  // Freed when this returns, after the waiters have had it.
  std::unique_ptr<RsaPrivateKey> done = std::move(generating);
  if (progressCb) progressCb->generating(false);
  while (!privateWaiters.empty()) {
    RsaPrivateKeyReady* waiter = privateWaiters.back();
    privateWaiters.pop_back();
    waiter->keyReady(key);
  }
  while (!publicWaiters.empty()) {
    RsaPublicKeyReady* waiter = publicWaiters.back();
    publicWaiters.pop_back();
    RsaPublicKey publicKey;
    publicKey.assign(key);
    waiter->publicKeyReady(publicKey);
  }
}

}  // namespace crypto
