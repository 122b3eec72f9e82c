// The RA4 cipher suites on the server: whole handshakes up to the first
// method offer (RA4_128 and RA4_256, 2048-bit server and viewer keys,
// over a Unix socket pair) next to the raw operations each handshake
// needs on the server (an X25519 key pair and its shared secret, RSA-OAEP
// encryption under the viewer's key, RSA-OAEP decryption with the server's
// key, HKDF); AES-GCM records through the connection after the switch next
// to the raw record stream pair on the same sizes. ZRLE updates through the
// server are measured by bench_sserverrfb.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchRsaKeys.h"
#include "BenchSocketSession.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestServerConnV5.h"
#include "crypto/AesGcmInStream.h"
#include "crypto/AesGcmOutStream.h"
#include "crypto/EcKey.h"
#include "crypto/KeyDerivation.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/MemInStream.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SCipherRA4.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"

namespace {

crypto::RsaPrivateKey& serverKey() {
  static crypto::RsaPrivateKey& k = bench::makeRsaKey("2048");
  return k;
}

crypto::RsaPrivateKey& viewerKey() {
  static crypto::RsaPrivateKey& k = bench::makeRsaKey("2048");
  return k;
}

struct Ra4Server {
  Ra4Server() : ra4(&mgr, &keys) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    mgr.allow256 = true;
    mgr.enabledSuites = rfb::SecNums{{0x0202, 0x0303}};
  }
  rfbsec::SCipherFactoryMgr mgr;
  bench::FixedRsaKey keys{serverKey};
  rfbsec::SCipherRA4Factory ra4;
  rfbtest::TestAuth auth;
};

// One generation-5 connection over a socket pair.
struct Session : bench::SocketSession<rfbtest::TestServerConnV5, rfbtest::RfbTestClientV5> {
  explicit Session(Ra4Server& server) {
    conn = std::make_unique<rfbtest::TestServerConnV5>(&server.mgr, &server.auth);
    viewer = std::make_unique<rfbtest::RfbTestClientV5>(viewerFd, waiter());
    viewer->realSuites = true;
    viewer->viewerKey = &viewerKey();
    attach();
  }
};

rfbtest::RfbTestClientV5::Offer offerOf(uint16_t suite) {
  rfbtest::RfbTestClientV5::Offer offer;
  offer.suites = {suite};
  return offer;
}

void BM_Ra4Handshake(benchmark::State& state) {
  static Ra4Server server;
  serverKey();
  viewerKey();
  for (auto _ : state) {
    Session s(server);
    s.viewer->authenticateUpToOffer(offerOf(uint16_t(state.range(0))));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Ra4Handshake)->Arg(0x0202)->Arg(0x0303)->Unit(benchmark::kMillisecond);

// An ephemeral key pair and its shared secret with a peer's value.
void BM_X25519KeyAndSecret(benchmark::State& state) {
  crypto::EcKey peer(crypto::EcKey::Curve25519);
  peer.generate();
  plat::MBuf<unsigned char> secret;
  for (auto _ : state) {
    crypto::EcKey own(crypto::EcKey::Curve25519);
    own.generate();
    own.sharedSecret(secret, peer);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_X25519KeyAndSecret)->Unit(benchmark::kMicrosecond);

// range(0): the OAEP hash (256 for the 128-bit suites, 512 for the others).
void BM_RsaOaep2048Encrypt(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.assign(viewerKey());
  const unsigned char nonce[32] = {1, 2, 3};
  for (auto _ : state) {
    rdr::MemOutStream block;
    pub.encryptOaep(block, 16, nonce, int(state.range(0)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RsaOaep2048Encrypt)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_RsaOaep2048Decrypt(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.assign(serverKey());
  const unsigned char nonce[32] = {1, 2, 3};
  rdr::MemOutStream block;
  pub.encryptOaep(block, 16, nonce, int(state.range(0)));
  crypto::RsaPrivateKey priv;
  priv = serverKey();
  plat::MBuf<unsigned char> out;
  for (auto _ : state) {
    rdr::MemInStream in(block.data(), block.length());
    priv.decryptOaep(in, out, int(state.range(0)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RsaOaep2048Decrypt)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// One derivation of the key schedule (a 48-byte master secret).
void BM_HkdfSha256(benchmark::State& state) {
  const unsigned char secret[66] = {7};
  const unsigned char info[96] = {9};
  const char salt[] = "RfbMasterSecret";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        crypto::hkdf(256, 48, salt, sizeof(salt) - 1, secret, sizeof(secret), info, sizeof(info)));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_HkdfSha256)->Unit(benchmark::kMicrosecond);

// Bytes through the connection's AES-GCM output after the switch, read and
// opened by the viewer; range(0) bytes per message, range(1) the suite.
void BM_AesGcmThroughConnection(benchmark::State& state) {
  static Ra4Server server;
  Session s(server);
  s.viewer->connect(offerOf(uint16_t(state.range(1))));
  // The bytes are the records' payload alone, not framed messages.
  s.viewer->framedMode = false;
  const std::string msg(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    rdr::OutStream& os = s.conn->getOutStream();
    os.writeBytes(msg.data(), int(msg.size()));
    os.flush();
    benchmark::DoNotOptimize(s.viewer->read(msg.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmThroughConnection)
    ->Args({8192, 0x0202})
    ->Args({64, 0x0202})
    ->Args({8192, 0x0303})
    ->Args({64, 0x0303});

// The yardstick: the same records sealed and opened by a raw stream pair
// with the connection's buffer sizes.
void BM_AesGcmRawPair(benchmark::State& state) {
  const int keyBytes = state.range(1) == 0x0303 ? 32 : 16;
  plat::MBuf<unsigned char> key(keyBytes);
  for (int i = 0; i < keyBytes; i++)
    key.data()[i] = uint8_t(i);
  const unsigned char nonce[12] = {5};
  rdr::MemIoStream pipe(nullptr, -1);
  crypto::AesGcmOutStream out(&pipe, 8192);
  crypto::AesGcmInStream in(&pipe, 18432);
  out.setKey(key, nonce);
  in.setKey(key, nonce);
  const std::string msg(size_t(state.range(0)), 'x');
  std::string got(msg.size(), '\0');
  for (auto _ : state) {
    out.writeBytes(msg.data(), int(msg.size()));
    out.flush();
    in.readFixed(got.data(), int(got.size()));
    in.setCheckpoint();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmRawPair)
    ->Args({8192, 0x0202})
    ->Args({64, 0x0202})
    ->Args({8192, 0x0303})
    ->Args({64, 0x0303});

}  // namespace
