// The public-key method's login (method 3 on a generation-5 connection
// over a socket pair, with the shared verifier logic matching the key
// against the account's registered keys): from the viewer's signature
// attempt to its Result message, RSA-2048 (PSS) and P-256, next to the raw
// signature check the login contains. The ratio is what the method, the
// key-identifier matching and the messages add to that check.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchSocketSession.h"
#include "PkViewer.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipher.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/MBuf.h"
#include "pubKey/AuthorizedKey.h"
#include "pubKey/KeyId.h"
#include "pubKey/SignatureAlgorithm.h"
#include "pubKey/SignedData.h"
#include "pubKey/svr/PubkeyVerifierBase.h"
#include "pubKey/svr/SAuthPubkey.h"
#include "rdr/MemInStream.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using pubKeyTest::PkViewer;
using pubKeyTest::ViewerKey;
using Client = rfbtest::RfbTestClientV5;

const ViewerKey& rsaKey() {
  static const ViewerKey k = ViewerKey::rsa(2048);
  return k;
}
const ViewerKey& ecKey() {
  static const ViewerKey k = ViewerKey::ec(crypto::EcKey::P256);
  return k;
}

// The registered keys of one account held in memory: the shared matching
// without a file or a directory behind it.
class MemoryVerifier : public pubKey::PubkeyVerifierBase {
 public:
  pubKey::KeyCache::iterator getKeys(const char*, pubKey::KeyCache& cache) override {
    auto it = cache.find("uid:1000");
    if (it != cache.end()) return it;
    // Made once: the key sources' own cost is not the login's.
    static const std::vector<pubKey::AuthorizedKey> registered = [] {
      std::vector<pubKey::AuthorizedKey> keys;
      for (const ViewerKey* k : {&rsaKey(), &ecKey()}) {
        pubKey::AuthorizedKey e;
        const std::string id = k->sha256Id();
        e.sha256Id.assign(reinterpret_cast<const unsigned char*>(id.data()), int(id.size()));
        keys.push_back(e);
      }
      return keys;
    }();
    return cache.emplace("uid:1000", registered).first;
  }
  // Answers at once.
  std::unique_ptr<SessionStart> beginNewSession(const char* user, const char* method,
                                                SessionDone done) override {
    auto s = std::make_unique<kxauth::SSessionWithPerms>();
    s->name = plat::String(user);
    s->texts.emplace_back(method);
    s->permissions.parse("skpcl");
    done(std::move(s), nullptr);
    return nullptr;
  }
};

struct Server {
  Server() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    auth.setFlows({{{3, "PublicKey"}}});
  }
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{Client::kTestSuite}}};
  rfbtest::TestAuth auth{"TestAuth"};
  MemoryVerifier verifier;
  pubKey::SAuthPubkeyFactory method{&auth.mgr, &verifier};
};

Server& server() {
  static Server s;
  return s;
}

struct Session : bench::SocketSession<rfbtest::TestServerConnV5, Client> {
  Session() {
    conn = std::make_unique<rfbtest::TestServerConnV5>(&server().ciphers, &server().auth);
    viewer = std::make_unique<Client>(viewerFd, waiter());
    attach();
    viewer->authenticateUpToOffer();
    viewer->chooseMethod(3);
  }
};

void login(benchmark::State& state, int algorithm, const ViewerKey& key) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    PkViewer pk(*s->viewer);
    const std::string body =
        PkViewer::attemptBody(algorithm, key, "bench", PkViewer::binding(*s->viewer));
    state.ResumeTiming();
    pk.sendBody(body);
    if (pk.readResult() != 1) state.SkipWithError("login refused");
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}

// The check alone: the signature over the signed data of a binding, read
// from memory and verified with the presented key.
void verifyOnly(benchmark::State& state, int algorithm, const ViewerKey& key) {
  const std::string binding(32, 'b');
  plat::MBuf<unsigned char> b;
  b.assign(reinterpret_cast<const unsigned char*>(binding.data()), int(binding.size()));
  const plat::MBuf<unsigned char> data = pubKey::makeSignedData(b, "bench");
  const std::string signature = key.sign(
      algorithm, std::string(reinterpret_cast<const char*>(data.data()), size_t(data.length())));
  const pubKey::UserPublicKey presented = key.publicKey("bench");
  for (auto _ : state) {
    rdr::MemInStream in(signature.data(), int(signature.size()));
    pubKey::readVerifySignature(algorithm, presented, in, data);
  }
}

void BM_LoginRsa2048(benchmark::State& state) {
  login(state, 1, rsaKey());
}
void BM_VerifyRsa2048(benchmark::State& state) {
  verifyOnly(state, 1, rsaKey());
}
void BM_LoginP256(benchmark::State& state) {
  login(state, 4, ecKey());
}
void BM_VerifyP256(benchmark::State& state) {
  verifyOnly(state, 4, ecKey());
}

BENCHMARK(BM_LoginRsa2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyRsa2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginP256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VerifyP256)->Unit(benchmark::kMicrosecond);

}  // namespace
