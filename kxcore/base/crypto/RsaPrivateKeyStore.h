#pragma once

#include <memory>
#include <vector>

#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKeyGetter.h"

namespace crypto {

class RsaPrivateKey;
class RsaPublicKey;

// Where the server's RSA identity key lives. Every request loads the key
// afresh (nothing is kept in memory between requests); a missing key is
// generated in the background when allowed, and the waiters are served when
// it is ready - last in first out, private waiters before public ones. At
// most one generation runs per store. One thread.
class RsaPrivateKeyStore : public RsaPrivateKeyGetter,
                           public RsaPublicKeyGetter,
                           private RsaPrivateKeyReady {
 public:
  // Told when a generation starts and ends.
  class Callback {
   public:
    virtual ~Callback();
    virtual void generating(bool started) = 0;
  };

  // Prints "Generating private key... done" on standard output.
  class CmdLineGenCallback : public Callback {
   public:
    void generating(bool started) override;
  };

  // progressCb: not owned, may be null.
  RsaPrivateKeyStore(Callback* progressCb, bool generateIfMissing, bool hexFile);
  // A generation still running is abandoned; its waiters are never called.
  ~RsaPrivateKeyStore() override;
  RsaPrivateKeyStore(const RsaPrivateKeyStore&) = delete;
  RsaPrivateKeyStore& operator=(const RsaPrivateKeyStore&) = delete;

  // RsaPrivateKeyMissing when there is no key, generation is not allowed and none
  // is running; load errors pass to the caller.
  void getPrivateKey(RsaPrivateKeyReady* waiter) override;
  void cancel(RsaPrivateKeyReady* waiter) override;
  void getPublicKey(RsaPublicKeyReady* waiter) override;
  void cancel(RsaPublicKeyReady* waiter) override;

  // The key to fill; false when there is none.
  virtual bool load(RsaPrivateKey& key) = 0;
  virtual void save(const RsaPrivateKey& key) = 0;

  // True when tryLoad and a key loads; else starts a generation (async: in
  // the background) and returns false.
  bool ensureKey(bool tryLoad, bool async);
  // The public part of the stored key into key; false when there is none.
  bool loadPublicKey(RsaPublicKey& key);
  // Nothing when a generation runs already.
  void startGeneration(bool async);

  void setProgressCallback(Callback* cb) { progressCb = cb; }
  bool isGenerating() const { return generating != nullptr; }

 private:
  void keyReady(RsaPrivateKey& key) override;

  Callback* progressCb;                             // not owned; may be null
  std::vector<RsaPrivateKeyReady*> privateWaiters;  // not owned; no duplicates
  std::vector<RsaPublicKeyReady*> publicWaiters;    // not owned; no duplicates
  std::unique_ptr<RsaPrivateKey> generating;        // the key under generation
  bool generateIfMissing;

 protected:
  bool hexFile;  // the key file is hex text
};

}  // namespace crypto
