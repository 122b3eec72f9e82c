// Descriptor streams over a socketpair: a writer thread feeds an
// rdr::FdOutStream, the benchmark thread drains an rdr::FdInStream.
// Yardsticks in the same run: plain read()/write() over the same kind of
// socketpair, in the streams' call sizes and in 1 MiB calls, and memcpy.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "plat/Exception.h"
#include "rdr/FdInStream.h"
#include "rdr/FdOutStream.h"

namespace {

constexpr int kItem = 64;
constexpr int kBlock = 1 << 20;

// A socketpair with a writer thread that sends until stopped; the reader
// drains it to the end when the benchmark is done.
class Transfer {
 public:
  // send(fd, stop): writes until stop is set.
  template <typename SendFn>
  explicit Transfer(SendFn send) {
    signal(SIGPIPE, SIG_IGN);
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
    writer_ = std::thread([this, send] {
      try {
        send(fds_[1], stop_);
      } catch (plat::Exception&) {
        // The reader went away.
      }
      shutdown(fds_[1], SHUT_WR);
    });
  }
  ~Transfer() {
    stop_ = true;
    char buf[65536];
    while (read(fds_[0], buf, sizeof(buf)) > 0) {
    }
    writer_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  int readFd() const { return fds_[0]; }

 private:
  int fds_[2];
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

bool stopped(const std::atomic<bool>& stop) {
  return stop.load(std::memory_order_relaxed);
}

void BM_FdStreams_Items64(benchmark::State& state) {
  {
    Transfer t([](int fd, const std::atomic<bool>& stop) {
      rdr::FdOutStream out(fd);
      char item[kItem];
      memset(item, 'x', sizeof(item));
      while (!stopped(stop)) {
        for (int i = 0; i < kBlock / kItem; ++i)
          out.writeBytes(item, kItem);
      }
      out.flush();
    });
    rdr::FdInStream in(t.readFd());
    char tmp[kItem];
    for (auto _ : state) {
      for (int i = 0; i < kBlock / kItem; ++i)
        benchmark::DoNotOptimize(in.readBytes(tmp, kItem));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_FdStreams_Blocks1M(benchmark::State& state) {
  {
    Transfer t([](int fd, const std::atomic<bool>& stop) {
      rdr::FdOutStream out(fd);
      std::vector<char> block(kBlock, 'y');
      while (!stopped(stop))
        out.writeBytes(block.data(), kBlock);
      out.flush();
    });
    rdr::FdInStream in(t.readFd());
    std::vector<char> dst(kBlock);
    for (auto _ : state)
      benchmark::DoNotOptimize(in.readBytes(dst.data(), kBlock));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

// Plain write() and read() of 1 MiB per iteration, in calls of at most
// state.range(0) bytes (writes) and state.range(1) bytes (reads).
void BM_RawSyscalls(benchmark::State& state) {
  const int writeChunk = int(state.range(0));
  const int readChunk = int(state.range(1));
  {
    Transfer t([writeChunk](int fd, const std::atomic<bool>& stop) {
      std::vector<char> block(kBlock, 'z');
      while (!stopped(stop)) {
        for (int done = 0; done < kBlock;) {
          ssize_t n = write(fd, block.data() + done, std::min(writeChunk, kBlock - done));
          if (n <= 0) return;
          done += int(n);
        }
      }
    });
    std::vector<char> dst(kBlock);
    for (auto _ : state) {
      for (int done = 0; done < kBlock;) {
        ssize_t n = read(t.readFd(), dst.data() + done, std::min(readChunk, kBlock - done));
        if (n <= 0) break;
        done += int(n);
      }
      benchmark::DoNotOptimize(dst.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_Memcpy_1M(benchmark::State& state) {
  std::vector<char> src(kBlock, 'm'), dst(kBlock);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kBlock);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kBlock);
}

}  // namespace

BENCHMARK(BM_FdStreams_Items64)->UseRealTime();
BENCHMARK(BM_FdStreams_Blocks1M)->UseRealTime();
// The same system calls as the streams make (16 KiB writes, 16800-byte
// reads), and whole 1 MiB calls.
BENCHMARK(BM_RawSyscalls)->Args({16384, 16800})->UseRealTime();
BENCHMARK(BM_RawSyscalls)->Args({kBlock, kBlock})->UseRealTime();
BENCHMARK(BM_Memcpy_1M);
