// Fuzz harness: the viewer's side of the single sign-on exchanges.
//
// Byte 0 picks the road: bit 0 clear, a security type of generation 3.8
// (bits 1-3 pick 11, 12, 14, 131, 132 or 134) whose RA2 keys the harness's
// own viewer sets up, then the rest travels inside the encrypted streams
// as the viewer's version, package list, tokens or user name and password;
// bit 0 set, method 4 of generation 5 after the harness's viewer chose it,
// the rest cut into messages 24 at the 0xFF bytes. The packages answer
// from bits 4-7: more tokens wanted, acceptance, refusal, a GSSAPI error.
// Nothing a viewer sends may stop the process; every failure must close
// the connection or end the method.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MethodFuzz.h"
#include "RfbTestClientV5.h"
#include "SecTypeViewer.h"
#include "SmallKeySource.h"
#include "TestAuth.h"
#include "TestCipher.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConn.h"
#include "TestServerConnV5.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "sso/Acceptor.h"
#include "sso/SAuthSSO.h"
#include "sso/SSecTypeSSO.h"

namespace {

// Packages whose answers the input's first byte chooses.
class Acceptors : public sso::AcceptorFactory {
 public:
  class One : public sso::AcceptorSync {
   public:
    explicit One(int mode) : mode_(mode) {}
    plat::String principal() override {
      return mode_ & 1 ? plat::String("host/fuzz@FUZZ") : plat::String();
    }
    std::unique_ptr<kxauth::SSessionWithPerms> acceptToken(size_t length, const uint8_t*,
                                                           std::vector<uint8_t>& reply) override {
      reply.assign(length % 5, 0x42);
      switch ((mode_ + rounds_++) & 3) {
        case 0:
          return nullptr;
        case 1: {
          auto s = std::make_unique<kxauth::SSessionWithPerms>();
          s->name = plat::String("fuzz");
          s->texts.emplace_back("SingleSignOn");
          s->permissions.parse(length & 1 ? "" : "skpcl");
          return s;
        }
        case 2:
          throw kxauth::AuthFailure("refused");
        default:
          throw plat::Exception("GSSAPI error");
      }
    }

   private:
    int mode_;
    int rounds_ = 0;
  };

  plat::StringList packages() override {
    plat::StringList out;
    out.add("Kerberos");
    out.add("NTLM");
    return out;
  }
  std::unique_ptr<sso::Acceptor> createAcceptor(kxauth::SConn*, const char* package) override {
    if (package[0] == 'N' && (mode & 8)) throw plat::Exception("cannot set up");
    return std::make_unique<One>(mode);
  }
  int mode = 0;
};

const uint32_t kTypes[] = {11, 12, 14, 131, 132, 134};

struct Setup {
  Setup() {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    plat::Configuration::global()->setParam("BlacklistThreshold", "0", plat::kPriorityPreference);
    secTypes.allow256 = true;
    auth.setFlows({{{4, "SingleSignOn"}}, {{1, "TestAuth"}}});
    crypto::RsaPrivateKey& k = viewerKey();
    (void)k;
  }
  crypto::RsaPrivateKey& viewerKey() {
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey& key) override { got = &key; }
      crypto::RsaPrivateKey* got = nullptr;
    } ready;
    keys.getPrivateKey(&ready);
    return *ready.got;
  }
  io::FdSelectManager loop{true};  // timers; before the connections
  fuzz::SmallKeySource keys;
  Acceptors acceptors;
  rfbsec::SSecTypeFactoryMgr secTypes;
  rfbtest::TestPasswdVerifier verifier;
  sso::SSecTypeSSOFactory ssoTypes{&secTypes, &acceptors, &verifier, &keys};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{rfbtest::RfbTestClientV5::kTestSuite}}};
  rfbtest::TestAuth auth{"TestAuth"};
  sso::SAuthSSOFactory method{&auth.mgr, &acceptors};
};

void securityType(Setup& setup, uint32_t type, const std::string& input) {
  setup.secTypes.setSecTypes({type}, {plat::String("SingleSignOn")}, {}, {});
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  io::FdSelectManager& loop = setup.loop;
  auto conn = std::make_unique<rfbtest::TestServerConn>(&setup.secTypes);
  conn->attach(new io::FdIo(fds[0]));
  int waits = 0;
  rfbtest::RfbTestClientRA2 viewer(
      fds[1],
      [&] {
        loop.processEvents(0);
        return ++waits < 400 && !conn->isClosed();
      },
      &setup.viewerKey());
  try {
    viewer.readServerVersion();
    viewer.sendVersion(3, 8);
    viewer.read(viewer.u8());
    viewer.write(std::string(1, char(type)));
    viewer.keyExchange(type >= 129 ? 32 : 16);
    // The input in pieces, the server running after each.
    for (size_t at = 0; at < input.size() && !conn->isClosed(); at += 512) {
      viewer.write(input.substr(at, 512));
      for (int i = 0; i < 3; i++)
        loop.processEvents(0);
    }
  } catch (std::exception&) {
    // The harness's viewer is not under test.
  }
  conn->releaseIo();
  for (int i = 0; i < 3; i++)
    loop.processEvents(0);
  conn.reset();
  close(fds[1]);
}

void method(Setup& setup, const std::string& input) {
  fuzz::fuzzMethodMessages(&setup.ciphers, &setup.auth, 4, input,
                           [](rfbtest::RfbTestClientV5&, rfbtest::TestServerConnV5&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  setup.acceptors.mode = data[0] >> 4;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    method(setup, input);
  else
    securityType(setup, kTypes[(data[0] >> 1 & 7) % 6], input);
  return 0;
}
