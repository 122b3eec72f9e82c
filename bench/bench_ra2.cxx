// The server side of the RA2 security types: whole handshakes (type 5,
// 2048-bit server key, 1024-bit viewer key, the classic password checked
// by the server's verifier) next to the raw private decryption and public
// encryption of that server key, about one of each per handshake being the
// mark; AES-EAX through the connection after the switch next to the raw
// stream pair; and the cost of a viewer key with a wide public exponent.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "BenchRsaKeys.h"
#include "BenchSocketSession.h"
#include "SecTypeViewer.h"
#include "TestServerConn.h"
#include "crypto/AesEaxInStream.h"
#include "crypto/AesEaxOutStream.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/MemInStream.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeRA2.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

crypto::RsaPrivateKey& serverKey() {
  static crypto::RsaPrivateKey& k = bench::makeRsaKey("2048");
  return k;
}

crypto::RsaPrivateKey& viewerKey() {
  serverKey();
  static crypto::RsaPrivateKey& k = bench::makeRsaKey("1024");
  return k;
}

struct Ra2Server {
  Ra2Server() : ra2(&mgr, &verifiers, &keys) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    mgr.allow256 = true;
    mgr.setSecTypes({5}, {plat::String("ZelAuth")}, {}, {});
    verifiers.enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), true);
    const plat::MBuf<unsigned char> pw = svr::ZelAuthUtil::encodePassword("bench", true);
    svr::passwordParam().setValue(pw.length(), pw.data(), plat::kPriorityPreference);
  }
  rfbsec::SSecTypeFactoryMgr mgr;
  kxauth::UserPasswdVerifierMgr verifiers;
  bench::FixedRsaKey keys{serverKey};
  rfbsec::SSecTypeRA2Factory ra2;
};

// One connection over a socket pair, authenticated with RA2_128.
struct Session : bench::SocketSession<rfbtest::TestServerConn, rfbtest::RfbTestClientRA2> {
  explicit Session(Ra2Server& server) {
    conn = std::make_unique<rfbtest::TestServerConn>(&server.mgr);
    viewer = std::make_unique<rfbtest::RfbTestClientRA2>(viewerFd, waiter(), &viewerKey());
    attach();
  }
  void handshake() {
    viewer->readServerVersion();
    viewer->sendVersion(3, 8);
    viewer->read(viewer->u8());
    viewer->write(std::string(1, '\5'));
    viewer->keyExchange(16);
    viewer->u8();
    viewer->write(rfbtest::Bytes().str8("").str8("bench").s);
    if (viewer->u32() != 0) abort();
  }
};

void BM_Ra2Handshake(benchmark::State& state) {
  static Ra2Server server;
  viewerKey();
  for (auto _ : state) {
    Session s(server);
    s.handshake();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Ra2Handshake)->Unit(benchmark::kMillisecond);

void BM_Rsa2048PrivateDecrypt(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.assign(serverKey());
  const unsigned char random[16] = {1, 2, 3};
  rdr::MemOutStream block;
  pub.encrypt(block, 16, random);
  crypto::RsaPrivateKey priv;
  priv = serverKey();
  plat::MBuf<unsigned char> out;
  for (auto _ : state) {
    rdr::MemInStream in(block.data(), block.length());
    priv.decryptLenient(in, out, 16);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Rsa2048PrivateDecrypt)->Unit(benchmark::kMillisecond);

void BM_Rsa2048PublicEncrypt(benchmark::State& state) {
  crypto::RsaPublicKey pub;
  pub.assign(serverKey());
  const unsigned char random[16] = {1, 2, 3};
  for (auto _ : state) {
    rdr::MemOutStream block;
    pub.encrypt(block, 16, random);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Rsa2048PublicEncrypt)->Unit(benchmark::kMillisecond);

// Bytes through the connection's AES-EAX output after the switch, read and
// opened by the viewer; range(0) bytes per message.
void BM_EaxThroughConnection(benchmark::State& state) {
  static Ra2Server server;
  Session s(server);
  s.handshake();
  const std::string msg(size_t(state.range(0)), 'x');
  for (auto _ : state) {
    rdr::OutStream& os = s.conn->getOutStream();
    os.writeBytes(msg.data(), int(msg.size()));
    os.flush();
    benchmark::DoNotOptimize(s.viewer->read(msg.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EaxThroughConnection)->Arg(8192)->Arg(64);

// The yardstick: the same messages sealed and opened by a raw stream pair.
void BM_EaxRawPair(benchmark::State& state) {
  plat::MBuf<unsigned char> key(16);
  for (int i = 0; i < 16; i++)
    key.data()[i] = uint8_t(i);
  rdr::MemIoStream pipe(nullptr, -1);
  crypto::AesEaxOutStream out(&pipe, key, 0);
  crypto::AesEaxInStream in(&pipe, key, 0);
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
BENCHMARK(BM_EaxRawPair)->Arg(8192)->Arg(64);

// What one connection costs the server before any authentication when a
// viewer's 8192-bit key may carry an exponent as wide as its modulus
// (range 1), against the usual 65537 (range 0).
void BM_PeerKeyEncrypt8192(benchmark::State& state) {
  std::mt19937 rng(1);
  std::string n(1024, '\0');
  for (char& c : n)
    c = char(rng());
  n[0] = char(n[0] | 0x80);
  n[1023] = char(n[1023] | 1);
  std::string e(1024, '\0');
  if (state.range(0)) {
    e = n;
    e[1023] = char(e[1023] & ~2);  // below N, odd
  } else {
    e[1021] = 1, e[1023] = 1;
  }
  const std::string form = rfbtest::Bytes().u32(8192).s + n + e;
  rdr::MemInStream in(form.data(), int(form.size()));
  crypto::RsaPublicKey key;
  if (!key.read(in, false)) {
    state.SkipWithError("key not read");
    return;
  }
  const unsigned char random[16] = {1};
  for (auto _ : state) {
    rdr::MemOutStream block;
    key.encrypt(block, 16, random);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PeerKeyEncrypt8192)->ArgName("wideExponent")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
