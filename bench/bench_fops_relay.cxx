// File operations through the whole relay: a 100 MB upload and download
// between a viewer over loopback TCP and the real file-operations program
// that a real server core starts for it, against a plain copy of the same
// file on the same disk in the same run. The program lies beside this
// benchmark as zelfopshelper; the server loop runs on the main thread, the
// viewer on its own.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "FopsClient.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "fops/svr/SFeatureFops.h"
#include "io/FdSelectManager.h"
#include "io/TcpIo.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogDestFile.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/DesktopOwner.h"
#include "score/ServerManager.h"
#include "score/UserHelperUnix.h"
#include "score/ZelServerCore.h"

namespace {

constexpr size_t kSize = 100u << 20;

const std::string& content() {
  static const std::string bytes = [] {
    std::string s(kSize, '\0');
    uint32_t seed = 11;
    for (size_t i = 0; i < kSize; i++) {
      seed = seed * 1664525u + 1013904223u;
      s[i] = char(seed >> 24);
    }
    return s;
  }();
  return bytes;
}

// A folder of the benchmark's on the disk of the build tree.
struct Scratch {
  Scratch() {
    std::string tmpl = std::string(ZEL_BENCH_SCRATCH) + "/fops-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~Scratch() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string path;
};

void writeWhole(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// The yardstick: the file read and written again in 1 MiB blocks.
void BM_PlainFileCopy(benchmark::State& state) {
  Scratch dir;
  const std::string from = dir.path + "/from.bin", to = dir.path + "/to.bin";
  writeWhole(from, content());
  std::string buf(1 << 20, '\0');
  for (auto _ : state) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0)
      if (write(out, buf.data(), size_t(n)) != n) state.SkipWithError("write");
    close(in);
    close(out);
    unlink(to.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

class Sessions : public kxauth::SSessionNoneFactory {
 public:
  kxauth::SSession* create(const char*) override {
    auto* s = new kxauth::SSessionWithPerms;
    s->permissions.parse("t");
    return s;
  }
};

// A server core with the relay, the desktop user being this process's
// user, serving dir.
struct Server {
  explicit Server(const std::string& dir) {
    score::setDesktopUid(int(getuid()));
    // ZEL_BENCH_LOG: a Log setting naming the destination "stderr".
    if (const char* log = getenv("ZEL_BENCH_LOG")) {
      static plat::LogDestFile dest("stderr", "bench_fops_relay", stderr);
      plat::Configuration::global()->findParam("Log")->setParam(log, 10);
    }
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1, &sessions);
    types->setSecTypes({1}, {}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    auto* feature = new fops::SFeatureFops(&manager);
    feature->setEnabled(true);
    plat::Configuration::global()->findParam("_FopsHelperArgs")
        ->setParam(("FopsDir=" + dir).c_str(), 10);
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    core->setUserHelper(&helper);
    core->startFeatures();
  }
  ~Server() {
    manager.coreStarted(core.get(), false);
    core.reset();
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }
  // The viewer's end of a new TCP connection; both ends without Nagle's
  // delay, as the server's listener and a viewer set them up.
  int connect() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    io::TcpIo::setNagle(fd, false);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::TcpIo(serverFd)));
    return fd;
  }
  // Serves until done is set.
  void runUntil(const std::atomic<bool>& done) {
    while (!done)
      loop.processEvents(5);
  }

  io::FdSelectManager loop{true};
  Sessions sessions;
  score::ServerManager manager{0, 0};
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  svrtest::StillDesktop desktop{64, 48};
  score::UserHelperUnix helper;
  std::unique_ptr<score::ZelServerCore> core;
  rfbtest::LoopbackListener listener;
};

// The viewer's side through the file-operations session.
void handshake(rfbtest::RfbTestClient& c) {
  using rfbtest::Bytes;
  c.readServerVersion();
  c.sendVersion(4, 1);
  c.read(c.u8());
  c.write(std::string(1, char(1)));
  if (c.u32() != 0) throw rfbtest::ClientError("refused");
  c.framedMode = true;
  c.sendMsg(Bytes().u16(16).u8(1).s);
  for (int i = 0; i < 50; i++) {
    const std::string frame = c.readFramedMsg();
    rfbtest::MsgFields m(frame);
    if (m.u16() == 16) return;
  }
  throw rfbtest::ClientError("no ServerInit");
}

// Runs fn as the viewer on a thread of its own while the server serves.
template <class Fn>
void asViewer(Server& server, Fn fn) {
  const int fd = server.connect();
  std::atomic<bool> done{false};
  std::string error;
  std::thread viewer([&] {
    try {
      rfbtest::RfbTestClient c(fd, [fd] {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1);
        return true;
      });
      handshake(c);
      fopstest::FopsClient fc(c);
      fn(fc);
    } catch (std::exception& e) {
      error = e.what();
    }
    done = true;
  });
  server.runUntil(done);
  viewer.join();
  close(fd);
  if (!error.empty()) throw std::runtime_error(error);
}

void BM_RelayUpload(benchmark::State& state) {
  Scratch dir;
  Server server(dir.path);
  uint32_t id = 1;
  for (auto _ : state) {
    try {
      asViewer(server, [&](fopstest::FopsClient& fc) {
        fc.init();
        // Chunks below the program's request step (half its window) let its
        // next request overlap the data still on the way; chunks of the
        // whole window would make every one a round trip of its own.
        if (!fc.upload(id++, "", "up.bin", content(), 0100644, 256 << 10).ok())
          throw std::runtime_error("upload");
      });
    } catch (std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    state.PauseTiming();
    struct stat st;
    if (stat((dir.path + "/up.bin").c_str(), &st) != 0 || size_t(st.st_size) != kSize)
      state.SkipWithError("upload incomplete");
    unlink((dir.path + "/up.bin").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_RelayUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelayDownload(benchmark::State& state) {
  Scratch dir;
  writeWhole(dir.path + "/down.bin", content());
  Server server(dir.path);
  uint32_t id = 1;
  for (auto _ : state) {
    size_t got = 0;
    try {
      asViewer(server, [&](fopstest::FopsClient& fc) {
        fc.init();
        got = fc.download(id++, "down.bin").size();
      });
    } catch (std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (got != kSize) state.SkipWithError("download incomplete");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_RelayDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
