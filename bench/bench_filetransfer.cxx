// File transfer over loopback: 100 MB through the "FileTransfer" extension
// of a real server to a viewer speaking the share protocol, uncompressed and
// compressed, against a plain TCP copy of the same bytes in the same run;
// the CPU that deflate costs per MB through the extension against zlib
// alone at the same level; and how long a screen update takes while a
// transfer runs on the same connection, against the same update on the
// idle connection, timed in turns (the mark: at most twice the idle one).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "FtTcpFixture.h"

namespace {

constexpr size_t kSize = 100u << 20;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Text-like bytes that deflate shrinks several times, with some noise.
const std::string& content() {
  static const std::string bytes = [] {
    std::string s;
    s.reserve(kSize);
    uint32_t seed = 7;
    while (s.size() < kSize) {
      seed = seed * 1664525u + 1013904223u;
      s += "record " + std::to_string(seed % 100000) + " of the benchmark file, field " +
           std::to_string(seed >> 20) + "\n";
    }
    s.resize(kSize);
    return s;
  }();
  return bytes;
}

// The yardstick: the same bytes over a plain loopback TCP connection.
void BM_PlainTcpCopy(benchmark::State& state) {
  const std::string& bytes = content();
  for (auto _ : state) {
    rfbtest::LoopbackListener listener;
    int accepted = -1;
    const int fd = listener.connect(&accepted);
    std::thread writer([&] {
      size_t off = 0;
      while (off < bytes.size()) {
        const ssize_t n =
            write(accepted, bytes.data() + off, std::min<size_t>(65536, bytes.size() - off));
        if (n <= 0) break;
        off += size_t(n);
      }
      close(accepted);
    });
    std::string got;
    got.reserve(kSize);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      got.append(buf, size_t(n));
    writer.join();
    close(fd);
    if (got.size() != kSize) state.SkipWithError("short copy");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Extension(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  fttest::Fixture f;
  fttest::writeFile(f.dir / "big", content());
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  uint32_t id = 1;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    fttest::ShareViewer::Download d = v->fetch("big", share, id++, compress, 8u << 20, kSize);
    cpu += cpuSeconds() - c0;
    if (d.data.size() != kSize) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  // Both ends run in this process: the viewer's inflate is included.
  state.counters["cpu_ms_per_MB"] = cpu * 1000 / (double(state.iterations()) * 100);
}

// zlib alone at the level the writer uses, in pieces of the writer's size
// with a sync flush after each.
void BM_ZlibDeflateAlone(benchmark::State& state) {
  const std::string& bytes = content();
  std::string out(20000, '\0');
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpuSeconds();
    z_stream zs{};
    deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    size_t total = 0;
    for (size_t off = 0; off < bytes.size(); off += 16000) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + off));
      zs.avail_in = uInt(std::min<size_t>(16000, bytes.size() - off));
      do {
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_SYNC_FLUSH);
        total += out.size() - zs.avail_out;
      } while (zs.avail_in);
    }
    deflateEnd(&zs);
    benchmark::DoNotOptimize(total);
    cpu += cpuSeconds() - c0;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
  state.counters["cpu_ms_per_MB"] = cpu * 1000 / (double(state.iterations()) * 100);
}

// Update latency, from the request to the update's last byte, on a viewer
// that reads everything in order: first on the idle connection (the
// yardstick), then while a 100 MB download runs, in turns in each
// iteration. bytes_ahead_KiB is the file data the viewer read before each
// update during the transfer. Argument: the viewer's receive buffer in KiB
// (0: the kernel's own sizing).
void BM_UpdateLatencyDuringTransfer(benchmark::State& state) {
  const int rcvbufKiB = int(state.range(0));
  std::vector<double> idle, busy, ahead;
  for (auto _ : state) {
    fttest::Fixture f(96, 64);
    {
      const int fd = open((f.dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd < 0 || ftruncate(fd, off_t(kSize)) != 0) state.SkipWithError("no file");
      if (fd >= 0) close(fd);
    }
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    if (rcvbufKiB > 0) {
      const int bytes = rcvbufKiB * 1024;
      setsockopt(f.fds.back(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    v->c.setPixelFormat(v->c.pf);
    v->c.setEncodings({0});
    size_t got = 0;
    auto timeUpdate = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      const int before = v->updates;
      const size_t had = got;
      v->c.updateRequest(false, 0, 0, 96, 64);
      while (v->updates == before) {
        fttest::Pdu p = v->next();
        if (p.type == 6 || p.type == 10) got += p.data.size();
      }
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      return std::pair<double, double>(ms, double(got - had) / 1024);
    };
    for (int i = 0; i < 7; i++)
      idle.push_back(timeUpdate().first);
    v->reqFile("big", share, 1, fttest::kAll);
    while (got < (1u << 20)) {
      fttest::Pdu p = v->next();
      if (p.type == 6) got += p.data.size();
    }
    for (int i = 0; i < 7; i++) {
      const auto [ms, kib] = timeUpdate();
      busy.push_back(ms);
      ahead.push_back(kib);
    }
    if (got >= kSize) state.SkipWithError("the transfer ended before the updates were timed");
    v->abortFile(share, 1);
  }
  const double i50 = bench::median(idle), b50 = bench::median(busy);
  state.counters["idle_ms"] = i50;
  state.counters["busy_ms"] = b50;
  state.counters["ratio"] = i50 > 0 ? b50 / i50 : 0;
  state.counters["bytes_ahead_KiB"] = bench::median(ahead);
}

}  // namespace

BENCHMARK(BM_PlainTcpCopy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Extension)
    ->ArgName("compressed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ZlibDeflateAlone)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateLatencyDuringTransfer)
    ->ArgName("rcvbuf_KiB")
    ->Arg(0)
    ->Arg(256)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
