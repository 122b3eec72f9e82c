// Plaintext throughput through ssl::SslIo over a socket pair, 16 KiB
// writes, against an in-process mbedtls server; the yardstick is two raw
// mbedtls contexts with the same suite over the same kind of socket pair.
// Also the client handshake for a P-256 and an RSA-2048 leaf.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "TlsPeer.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoHandler.h"
#include "rdr/OutStream.h"
#include "ssl/MbedTlsTrustManager.h"
#include "ssl/SslCertLookupCustom.h"
#include "ssl/SslCertificate.h"
#include "ssl/SslIo.h"
#include "ssl/SslVerifier.h"

namespace {

constexpr int kChunk = 16384;
constexpr int64_t kPerIteration = 8 << 20;

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string& pki() {
  static const std::string dir = [] {
    std::string d = std::string(ZEL_BENCH_SCRATCH) + "/pki";
    std::string cmd = "test -e '" + d + "/done' || bash '" ZEL_SSL_PKI_SCRIPT "' '" + d + "'";
    if (system(cmd.c_str()) != 0) abort();
    return d;
  }();
  return dir;
}

std::string file(const std::string& name) {
  return readFile(pki() + "/" + name);
}

struct AnyChain : ssl::SslVerifier {
  void verify(const ssl::SslCertList&, const char*) override {}
};

struct Ready : io::IoHandler {
  bool ready = false;
  void readable(io::Io*) override {}
  void writable(io::Io*) override { ready = true; }
};

// One SslIo client on the loop and a server thread on a socket pair.
struct Pair {
  io::FdSelectManager mgr{true};
  AnyChain verifier;
  ssl::MbedTlsTrustManager trust{new ssl::SslCertLookupCustom};
  std::unique_ptr<ssl_test::TlsPeer> server;
  std::thread thread;
  int fds[2] = {-1, -1};
  ssl::SslIo* io = nullptr;
  Ready handler;
  std::atomic<int64_t> received{0};
  std::atomic<int> suite{0};  // negotiated, once the server's handshake is over

  Pair(const char* leaf, bool drain) {
    auto* lookup = static_cast<ssl::SslCertLookupCustom*>(trust.lookup());
    lookup->addCertificate(ssl::SslCertificate::fromPem(file("root.crt").c_str()));
    lookup->addCertificate(ssl::SslCertificate::fromPem(file("inter.crt").c_str()));
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    server.reset(ssl_test::TlsPeer::server(file(std::string(leaf) + ".crt") + file("inter.crt"),
                                           file(std::string(leaf) + ".key")));
    server->setFd(fds[1]);
    thread = std::thread([this, drain] {
      try {
        server->handshake();
        suite = server->suite();
        char buf[kChunk];
        int n;
        while (drain && (n = server->read(buf, sizeof(buf))) > 0)
          received += n;
      } catch (...) {
      }
    });
    io = new ssl::SslIo(new io::FdIo(fds[0]), &verifier, &trust, "localhost");
    io->setHandler(&handler);
    while (!handler.ready || !suite)
      mgr.processEvents(10);
  }
  ~Pair() {
    io->shutdown(false, false);
    for (int i = 0; i < 3; i++)
      mgr.processEvents(0);
    ::shutdown(fds[1], SHUT_RDWR);
    thread.join();
    close(fds[1]);
  }
};

int gSuite = 0;

void BM_SslIoThroughput(benchmark::State& state) {
  Pair pair("good", true);
  gSuite = pair.suite;
  std::string chunk(kChunk, 'x');
  rdr::OutStream& os = pair.io->getOutStream();
  int64_t target = 0;
  for (auto _ : state) {
    target += kPerIteration;
    for (int64_t sent = 0; sent < kPerIteration;) {
      if (os.spaceAvailable() >= kChunk) {
        os.writeBytes(chunk.data(), kChunk);
        os.flush();
        sent += kChunk;
      } else {
        pair.mgr.processEvents(1);
      }
    }
    while (pair.received < target)
      pair.mgr.processEvents(1);
  }
  state.SetBytesProcessed(state.iterations() * kPerIteration);
  state.SetLabel("suite " + std::to_string(gSuite));
}
BENCHMARK(BM_SslIoThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the library alone at both ends, same suite, blocking.
void BM_RawMbedtlsThroughput(benchmark::State& state) {
  if (!gSuite) {
    Pair probe("good", false);
    gSuite = probe.suite;
  }
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  std::unique_ptr<ssl_test::TlsPeer> server(
      ssl_test::TlsPeer::server(file("good.crt") + file("inter.crt"), file("good.key")));
  server->setFd(fds[1]);
  std::atomic<int64_t> received{0};
  std::thread thread([&] {
    try {
      server->handshake();
      char buf[kChunk];
      int n;
      while ((n = server->read(buf, sizeof(buf))) > 0)
        received += n;
    } catch (...) {
    }
  });
  std::unique_ptr<ssl_test::TlsPeer> client(ssl_test::TlsPeer::yardstickClient(gSuite));
  client->setFd(fds[0]);
  client->handshake();
  std::string chunk(kChunk, 'x');
  int64_t target = 0;
  for (auto _ : state) {
    target += kPerIteration;
    for (int64_t sent = 0; sent < kPerIteration; sent += kChunk)
      client->write(chunk.data(), kChunk);
    while (received < target)
      std::this_thread::yield();
  }
  state.SetBytesProcessed(state.iterations() * kPerIteration);
  state.SetLabel("suite " + std::to_string(client->suite()));
  client->closeNotify();
  ::shutdown(fds[0], SHUT_RDWR);
  thread.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_RawMbedtlsThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Handshake(benchmark::State& state) {
  const char* leaf = state.range(0) ? "rsa" : "good";
  pki();
  for (auto _ : state) {
    Pair pair(leaf, false);
  }
  state.SetLabel(state.range(0) ? "RSA-2048 leaf" : "P-256 leaf");
}
BENCHMARK(BM_Handshake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
