// Message framing and named-message channels, each beside its yardstick:
// framing (BM_Framed_*) against the same bytes written and read without
// frames (BM_Plain_*), and channel throughput between two threads
// (BM_MsgIpc_*) against the raw socket pair the channel runs on
// (BM_RawSocket_*, written per message or in 16 KiB batches like it).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/InStreamV4.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

namespace {

constexpr int kBig = 64 << 20;
constexpr int kSmallMsgs = 1000000;

std::vector<char> pattern(int n) {
  std::vector<char> v(n);
  for (int i = 0; i < n; i++)
    v[i] = char(i * 131 + 7);
  return v;
}

// --- One 64 MiB message --------------------------------------------------

void BM_Plain_Write64MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kBig);
  // Reserves 4194 * 2 + 64 = 8452 bytes beyond the payload. The framed test reserves the same, so
  // both start with equal buffers.
  rdr::MemOutStream mem(kBig + (kBig / 16000) * 2 + 64);
  for (auto _ : state) {
    mem.reset();
    mem.writeBytes(src.data(), kBig);
    benchmark::DoNotOptimize(mem.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kBig));
}
BENCHMARK(BM_Plain_Write64MiB)->Unit(benchmark::kMillisecond);

void BM_Framed_Write64MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kBig);
  rdr::MemOutStream mem(kBig + (kBig / 16000) * 2 + 64);
  rdr::OutStreamV4 out(&mem);
  for (auto _ : state) {
    mem.reset();
    // mem was rewound underneath out, so out is attached to it again before the next message
    // starts.
    out.setUnderlying(&mem);
    out.startMsg();
    out.writeBytes(src.data(), kBig);
    out.endMsg(false);
    benchmark::DoNotOptimize(mem.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kBig));
}
BENCHMARK(BM_Framed_Write64MiB)->Unit(benchmark::kMillisecond);

// Reading visits every byte (a sum) so the two read loops do the same work.
uint64_t sumBytes(const char* p, int n) {
  // The sum needs 64 bits: 64 MiB of bytes can add up to 255 * 67108864, about 17 * 10^9, which is
  // beyond 32 bits.
  uint64_t s = 0;
  for (int i = 0; i < n; i++)
    s += uint8_t(p[i]);
  return s;
}

void BM_Plain_Read64MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kBig);
  for (auto _ : state) {
    rdr::MemInStream in(src.data(), kBig);
    // Without frames the whole payload is one window, summed in a single pass.
    benchmark::DoNotOptimize(sumBytes(in.getPtr(), in.nUnread()));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kBig));
}
BENCHMARK(BM_Plain_Read64MiB)->Unit(benchmark::kMillisecond);

void BM_Framed_Read64MiB(benchmark::State& state) {
  std::vector<char> src = pattern(kBig);
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeBytes(src.data(), kBig);
  out.endMsg(false);
  for (auto _ : state) {
    // The message is written once, before the timing; each iteration reads the same bytes again
    // through new streams.
    rdr::MemInStream below(mem.data(), mem.length());
    rdr::InStreamV4 in(&below);
    in.startMsg(true);
    uint64_t sum = 0;
    // Zero-copy: the window is the payload of one frame in the buffer below.
    while (!in.atEnd()) {
      // An empty window before the end of the message means that the next frame has to be opened,
      // which asking for at least one byte does. Each window is then summed in place and skipped,
      // so the loop goes on until atEnd reports the end of the message.
      if (in.nUnread() == 0) in.check(true, 1);
      int n = in.nUnread();
      sum += sumBytes(in.getPtr(), n);
      in.skip(n);
    }
    in.endMsg();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kBig));
}
BENCHMARK(BM_Framed_Read64MiB)->Unit(benchmark::kMillisecond);

// --- 10^6 small messages (16 bytes each) ----------------------------------

void writeSmall(rdr::OutStream& out, int i) {
  // Two 4-byte values and one of 8 make the 16 bytes of a message; i = 1 writes 1, 0x5554 and 977.
  // The read loops must take the same widths, or they lose step with the messages.
  out.writeU32(i);
  out.writeU32(i ^ 0x5555);
  out.writeU64(uint64_t(i) * 977);
}

void BM_Plain_Write1MSmall(benchmark::State& state) {
  rdr::MemOutStream mem(kSmallMsgs * 20);
  for (auto _ : state) {
    mem.reset();
    for (int i = 0; i < kSmallMsgs; i++)
      writeSmall(mem, i);
    benchmark::DoNotOptimize(mem.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSmallMsgs));
}
BENCHMARK(BM_Plain_Write1MSmall)->Unit(benchmark::kMillisecond);

void BM_Framed_Write1MSmall(benchmark::State& state) {
  // 20 bytes per message leave 4 beyond the 16 of payload, 20000000 bytes in all. The plain test
  // reserves as much.
  rdr::MemOutStream mem(kSmallMsgs * 20);
  rdr::OutStreamV4 out(&mem);
  for (auto _ : state) {
    mem.reset();
    out.setUnderlying(&mem);
    for (int i = 0; i < kSmallMsgs; i++) {
      out.startMsg();
      writeSmall(out, i);
      out.endMsg(false);
    }
    benchmark::DoNotOptimize(mem.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSmallMsgs));
}
BENCHMARK(BM_Framed_Write1MSmall)->Unit(benchmark::kMillisecond);

void BM_Plain_Read1MSmall(benchmark::State& state) {
  rdr::MemOutStream mem(kSmallMsgs * 20);
  for (int i = 0; i < kSmallMsgs; i++)
    writeSmall(mem, i);
  for (auto _ : state) {
    rdr::MemInStream in(mem.data(), mem.length());
    uint64_t sum = 0;
    for (int i = 0; i < kSmallMsgs; i++)
      sum += in.readU32() + in.readU32() + in.readU64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSmallMsgs));
}
BENCHMARK(BM_Plain_Read1MSmall)->Unit(benchmark::kMillisecond);

void BM_Framed_Read1MSmall(benchmark::State& state) {
  rdr::MemOutStream mem(kSmallMsgs * 20);
  rdr::OutStreamV4 out(&mem);
  for (int i = 0; i < kSmallMsgs; i++) {
    out.startMsg();
    writeSmall(out, i);
    out.endMsg(false);
  }
  for (auto _ : state) {
    rdr::MemInStream below(mem.data(), mem.length());
    rdr::InStreamV4 in(&below);
    uint64_t sum = 0;
    for (int i = 0; i < kSmallMsgs; i++) {
      in.startMsg(true);
      // Takes exactly the 16 bytes that writeSmall put in, so the message is used up when endMsg
      // is called.
      sum += in.readU32() + in.readU32() + in.readU64();
      in.endMsg();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSmallMsgs));
}
BENCHMARK(BM_Framed_Read1MSmall)->Unit(benchmark::kMillisecond);

// --- Channel throughput between two threads --------------------------------

constexpr int kBatch = 20000;
// Sender and receiver both rely on this length: processMsg reads exactly this many bytes from each
// "m" message.
constexpr int kBody = 64;

// The receiving thread: counts "m" messages and answers every kBatch-th with
// "ack"; "stop" ends its loop.
class Receiver : public io::MsgIpc::Reader {
 public:
  explicit Receiver(int fd) : fd(fd) {}
  void run() {
    // The loop and the channel are built here rather than in the constructor, so they live and die
    // on the receiving thread. Both readers are added before ioAccept, so they are in place when
    // the first message comes in.
    io::FdSelectManager mgr(false);
    io::MsgIpc ipc(nullptr, "bench-rx");
    ipc.addReader("m", this);
    ipc.addReader("stop", this);
    ipc.ioAccept(io::IoPtr(new io::FdIo(fd)));
    while (!stop)
      mgr.processEvents(100);
  }
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override {
    // The first letter is enough to tell "stop" from "m", the two names registered. A new message
    // name starting with s would end the loop.
    if (name[0] == 's') {
      stop = true;
      return true;
    }
    char body[kBody];
    in.readBytes(body, kBody);
    // Answers at 20000, 40000 and so on. The ack is flushed at once, because the sender sends
    // nothing more until it arrives.
    if (++count % kBatch == 0) {
      ipc->writeMsg("ack");
      ipc->getOutStream().endMsg(true);
    }
    return true;
  }
  int fd;
  long count = 0;
  // Atomic because the sending thread waits on it, while count is touched by the receiving thread
  // alone.
  std::atomic<bool> stop{false};
};

class AckCounter : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream&, io::MsgIpc*) override {
    acks++;
    return true;
  }
  // Changed only from within the sending thread's own processEvents, so a plain int will do.
  int acks = 0;
};

// flushEach: every message is flushed as it is ended, as most channel users
// do; otherwise the out-stream passes on 16 KiB at a time.
void channelThroughput(benchmark::State& state, bool flushEach) {
  int fds[2];
  os::makeSocketPair(fds);
  Receiver rx(fds[1]);
  std::thread thread([&] { rx.run(); });
  {
    io::FdSelectManager mgr(false);
    io::MsgIpc ipc(nullptr, "bench-tx");
    AckCounter acks;
    ipc.addReader("ack", &acks);
    ipc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    std::vector<char> body = pattern(kBody);
    for (auto _ : state) {
      // One batch brings exactly one ack, as each iteration sends kBatch messages and the
      // receiver's count stands at a multiple of kBatch when it begins. The third iteration sends
      // messages 40001 to 60000 and waits for the third ack.
      int want = acks.acks + 1;
      for (int i = 0; i < kBatch; i++) {
        rdr::OutStreamV4& out = ipc.writeMsg("m");
        out.writeBytes(body.data(), kBody);
        out.endMsg(flushEach);
      }
      // When messages are not flushed one by one, the end of the batch can still be in the
      // out-stream. Without this flush the receiver might never reach its kBatch-th message, and
      // the wait below would not end.
      ipc.getOutStream().flush();
      while (acks.acks < want)
        mgr.processEvents(100);
    }
    ipc.writeMsg("stop");
    ipc.getOutStream().endMsg(true);
    state.SetItemsProcessed(state.iterations() * int64_t(kBatch));
    state.SetBytesProcessed(state.iterations() * int64_t(kBatch) * (kBody + 4));
    // Keeps the loop turning until the receiver has seen "stop", so that output still pending can
    // leave. Only then does the block end and destroy the channel, and the join after it finds a
    // thread that is about to finish.
    while (!rx.stop)
      mgr.processEvents(10);
  }
  thread.join();
}

void BM_MsgIpc_Threads_FlushEach(benchmark::State& state) {
  channelThroughput(state, true);
}
// Real time is used because the work is shared by two threads, and the calling thread's CPU time
// would leave out the receiver's part.
BENCHMARK(BM_MsgIpc_Threads_FlushEach)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MsgIpc_Threads_Batched(benchmark::State& state) {
  channelThroughput(state, false);
}
BENCHMARK(BM_MsgIpc_Threads_Batched)->Unit(benchmark::kMillisecond)->UseRealTime();

// Yardsticks: the same bytes (name, body and header of each message)
// through the same kind of socket pair with plain write and read and a
// blocking reader thread: one write per message for the flushed channel,
// and 16 KiB writes, as the channel's out-stream passes them on, for the
// batched one.
void rawSocket(benchmark::State& state, bool batched) {
  int fds[2];
  os::makeSocketPair(fds);
  // 68 bytes per message, the same figure as kBody + 4 in the byte counts, so the rates of the
  // channel and the raw socket can be compared.
  const int msgSize = 2 + 2 + kBody;
  std::atomic<long> received{0};
  std::thread reader([&] {
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t n = read(fds[1], buf.data(), buf.size());
      if (n <= 0) break;
      received += n;
    }
  });
  const long batchBytes = long(kBatch) * msgSize;
  std::vector<char> bytes = pattern(int(batchBytes));
  // A batch is 20000 * 68 = 1360000 bytes: 20000 writes of 68 bytes, or 83 writes of 16384 and a
  // last one of 128, which the std::min below cuts to size.
  const long chunk = batched ? 16384 : msgSize;
  long sent = 0;
  for (auto _ : state) {
    for (long off = 0; off < batchBytes; off += chunk) {
      size_t n = size_t(std::min(chunk, batchBytes - off));
      if (write(fds[0], bytes.data() + off, n) != ssize_t(n)) state.SkipWithError("write failed");
    }
    sent += batchBytes;
    // received runs on over all iterations, so it is compared with the running total sent and not
    // with one batch.
    while (received < sent)
      std::this_thread::yield();
  }
  // Closing the writing end makes the reader's read return 0 and its loop end. The reader's own
  // descriptor is closed only after the join, when no thread uses it any more.
  close(fds[0]);
  reader.join();
  close(fds[1]);
  state.SetItemsProcessed(state.iterations() * int64_t(kBatch));
  state.SetBytesProcessed(state.iterations() * int64_t(kBatch) * (kBody + 4));
}

void BM_RawSocket_Threads_WriteEach(benchmark::State& state) {
  rawSocket(state, false);
}
BENCHMARK(BM_RawSocket_Threads_WriteEach)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSocket_Threads_Batched16KiB(benchmark::State& state) {
  rawSocket(state, true);
}
BENCHMARK(BM_RawSocket_Threads_Batched16KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
