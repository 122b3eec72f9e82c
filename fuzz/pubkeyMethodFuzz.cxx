// Fuzz harness: the viewer's messages of the public-key method (3) on a
// generation-5 connection after the harness's viewer chose it.
//
// Byte 0 picks the verifier's answers: bits 0-1 what beginSession does (a
// session at once, a refusal at once, a revocation reason at once, no
// answer until the end), bit 2 whether a waiting attempt is answered after
// the input or the connection just goes, bit 3 whether the harness's
// viewer appends a well-signed attempt of its own (so the fuzzed bytes
// before it reach the verifier's paths). The rest is cut into messages 24
// at the 0xFF bytes. Nothing a viewer sends may stop the process; every
// failure must close the connection or end the method.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MethodFuzz.h"
#include "PkViewer.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "pubKey/svr/SAuthPubkey.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using IdList = std::vector<plat::SharedPtr<pubKey::UserKeyId>>;

struct Verifier : pubKey::PubkeyVerifier {
  IdList queryKeys(const IdList& offered, const char* user, pubKey::KeyCache&) override {
    IdList out(offered.begin(), offered.begin() + long(offered.size() / 2));
    if (user) {
      plat::SharedPtr<pubKey::UserKeyId> id(new pubKey::UserKeyId);
      id->user = plat::String(user);
      id->spkiSha1Id.assign(reinterpret_cast<const unsigned char*>("01234567890123456789"), 20);
      out.push_back(id);
    }
    return out;
  }
  void beginSession(kxauth::SConn*, const pubKey::UserPublicKey& presented, pubKey::KeyCache&,
                    pubKey::PubkeyVerifierCallback* cb) override {
    callback = cb;
    switch (mode & 3) {
      case 0: {
        auto s = std::make_unique<kxauth::SSessionWithPerms>();
        s->name = presented.user;
        s->texts.emplace_back("PublicKey");
        s->permissions.parse("skpcl");
        callback = nullptr;
        cb->verifyComplete(std::move(s), nullptr);
        return;
      }
      case 1:
        callback = nullptr;
        cb->verifyComplete(nullptr, nullptr);
        return;
      case 2:
        callback = nullptr;
        cb->verifyComplete(nullptr, &revoked);
        return;
      default:
        return;
    }
  }
  void endSession(kxauth::SConn*) override { callback = nullptr; }

  int mode = 0;
  pubKey::PubkeyVerifierCallback* callback = nullptr;  // not owned; a waiting attempt
  const rfb::ConnClose revoked{"revoked", "AuthFailure", rfb::ConnClose::kCodeRefusal};
};

struct Setup {
  Setup() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    auth.setFlows({{{3, "PublicKey"}}});
  }
  io::FdSelectManager loop{true};  // timers; before the connections
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{rfbtest::RfbTestClientV5::kTestSuite}}};
  rfbtest::TestAuth auth{"TestAuth"};
  Verifier verifier;
  pubKey::SAuthPubkeyFactory method{&auth.mgr, &verifier};
  const pubKeyTest::ViewerKey key = pubKeyTest::ViewerKey::ec(crypto::EcKey::P256);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  setup.verifier.mode = data[0];
  setup.verifier.callback = nullptr;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::fuzzMethodMessages(
      &setup.ciphers, &setup.auth, 3, input,
      [&](rfbtest::RfbTestClientV5& viewer, rfbtest::TestServerConnV5& conn) {
        if (data[0] & 8) {
          const std::string user = input.substr(0, 20);
          viewer.sendMsg(rfbtest::Bytes()
                             .u16(24)
                             .raw(pubKeyTest::PkViewer::attemptBody(
                                 4, setup.key, user, pubKeyTest::PkViewer::binding(viewer)))
                             .s);
          conn.drive();
        }
        if ((data[0] & 4) && setup.verifier.callback && !conn.isClosed()) {
          pubKey::PubkeyVerifierCallback* cb = setup.verifier.callback;
          setup.verifier.callback = nullptr;
          cb->verifyComplete(nullptr, &setup.verifier.revoked);
          conn.drive();
        }
      });
  return 0;
}
