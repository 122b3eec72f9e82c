#pragma once

// What the tests of the hosted-service clients share: a hosted
// configuration whose package trusts the HTTPS stand-ins' root and a signing
// root of its own, bootstrap documents signed for the loopback hosts the
// stand-ins listen on, and the event loop they are driven on.

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BootstrapTestSupport.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "hosted/HostedConfig.h"
#include "os/PersistentStoreFile.h"
#include "plat/SharedPtr.h"

namespace hosted {
namespace testing {

// Signs bootstrap documents with a certificate for "localhost" and
// 127.0.0.1 to 127.0.0.9, issued through an intermediate by a root of its
// own. Made once per test program; ok() is false when openssl failed.
class LoopbackSigner {
 public:
  static LoopbackSigner& instance();
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  std::string rootPem() const;
  // The signing certificate, then the intermediate.
  std::string chain() const;
  Bytes sign(const Bytes& data) const;

 private:
  LoopbackSigner();
  std::string read(const std::string& name) const;

  zeltest::TempDir dir_{"zel-loopback-signer"};
  bool ok_ = false;
  std::string why_;
};

// A document signed by the loopback signer.
Bytes loopbackSignedDocument(const Content& c);
// An unsigned document (no certificates parameter).
Bytes unsignedDocument(Content c);

// A "CloudConfig.pkg" trusting roots whose built-in bootstrap document is
// builtIn (unsigned).
Bytes cloudPackage(const std::vector<std::string>& roots, const Bytes& builtIn);

// A hosted configuration over a store in a temporary folder of its own,
// trusting the stand-ins' root and the loopback signer's.
struct TestConfig {
  // principal: seeds the walk's order; password: sent by authenticated
  // requests (may be null).
  TestConfig(const Content& builtIn, const char* principal = "zel-test-host",
             const char* password = nullptr);
  // A second configuration over the same store: the next start of the
  // server.
  plat::SharedPtr<HostedConfig> restart(const Content& builtIn,
                                        const char* principal = "zel-test-host",
                                        const char* password = nullptr) const;

  zeltest::TempDir dir{"zel-hosted-store"};
  std::unique_ptr<os::PersistentStoreFile> store;
  plat::SharedPtr<HostedConfig> config;
};

// The proxy environment emptied and the system root pointed at an empty
// tree while this lives, so that the machine's proxy settings stay out of
// the tests; a test then names its own proxy with set(). A test whose
// server core keeps its files below the system root keeps the real one
// (ownSystemRoot false): the environment is then what is cleared.
class ProxyEnv {
 public:
  explicit ProxyEnv(bool ownSystemRoot = true);
  ~ProxyEnv();
  ProxyEnv(const ProxyEnv&) = delete;
  ProxyEnv& operator=(const ProxyEnv&) = delete;
  // https_proxy for the connections made from now on.
  void set(const std::string& httpsProxy);

 private:
  zeltest::NoProxyVariables variables_;
  zeltest::TempDir root_{"zel-hosted-root"};
  bool ownSystemRoot_;
};

// The main thread's event loop, made on first use: timers need it.
void useLoop();
// Runs the loop until done() or about 20 s of real time pass; whether
// done() came true.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the loop for its due work without waiting (timers of 0 ms included).
void runPending();

// The folder of the independent BED codec.
std::string bedCodecDir();

}  // namespace testing
}  // namespace hosted
