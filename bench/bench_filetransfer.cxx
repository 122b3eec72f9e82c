// File transfer over loopback: 100 MB through the "FileTransfer" extension
// of a real server to a viewer speaking the share protocol, uncompressed and
// compressed, against a plain TCP copy of the same bytes in the same run;
// and the CPU that deflate costs per MB through the extension against zlib
// alone at the same level.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <thread>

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
        const ssize_t n = write(accepted, bytes.data() + off, std::min<size_t>(65536, bytes.size() - off));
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
