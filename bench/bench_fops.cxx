// File-operations data through two engines over a socket pair (a viewer's
// receiver asking, the helper's sender answering from a stream that refills
// 16800 bytes at a time, as a file stream does; and the upload direction),
// beside its yardstick: the same bytes copied over a plain socket pair in
// writes of the same size. The figure that matters is the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fops/ErrorPair.h"
#include "fops/FileReceiver.h"
#include "fops/FileSender.h"
#include "fops/FileWriter.h"
#include "fops/FopsProto.h"
#include "fops/SFopsProto.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/OutStream.h"
#include "rdr/OutStreamV4.h"

namespace {

constexpr int64_t kFileSize = 64 << 20;
constexpr size_t kRefill = 16800;

const std::string& fileData() {
  static const std::string data = [] {
    std::string s(size_t(kFileSize), 0);
    for (size_t i = 0; i < s.size(); i++)
      s[i] = char(i * 131 + 7);
    return s;
  }();
  return data;
}

// The file's bytes, handed out kRefill at a time like a file stream.
class RefillInStream : public rdr::InStream {
 public:
  explicit RefillInStream(const std::string& data) : data(data) {
    ptr = end = checkpointPtr = data.data();
    rewindable = false;
  }
  uint64_t pos() override { return uint64_t(ptr - data.data()); }
  bool overrun(int) override {
    size_t left = data.size() - size_t(end - data.data());
    if (left == 0) throw rdr::EndOfStream("End of file");
    ptr = end;
    end += left < kRefill ? left : kRefill;
    return true;
  }

 private:
  const std::string& data;
};

// Counts what a download stores.
class CountingOutStream : public rdr::OutStream {
 public:
  CountingOutStream() { ptr = end = nullptr; }
  void writeBytes(const void*, int len) override { count += uint64_t(len); }
  uint64_t length() override { return count; }
  int spaceAvailable() override { return 0; }
  int overrun(int, int) override { return 0; }
  uint64_t count = 0;
};

class CountingWriter : public fops::FileWriter {
 public:
  explicit CountingWriter(const fops::DirEntry& e) : fops::FileWriter(e) {}
  rdr::OutStream& outStream() override { return out; }
  void commit() override {}
  const char* name() const override { return "/bench/file"; }
  CountingOutStream out;
};

class Done : public fops::FileCallback {
 public:
  void progress(const fops::TransferId&, uint64_t, uint64_t) override {}
  void finished(const fops::TransferInfo&, int status, const plat::Exception&) override {
    finishes++;
    failed += status != 0;
  }
  int finishes = 0;
  int failed = 0;
};

class ChannelWriter : public fops::FopsProto::Writer {
 public:
  explicit ChannelWriter(io::MsgIpc* ipc) : ipc(ipc) {}
  rdr::OutStream& startMsg(const char* type) override {
    out = &ipc->writeMsg("fops");
    out->writeString8(type);
    return *out;
  }
  void endMsg() override { out->endMsg(true); }

 private:
  io::MsgIpc* ipc;
  rdr::OutStreamV4* out = nullptr;
};

class EngineReader : public io::MsgIpc::Reader {
 public:
  EngineReader(io::MsgIpc* channel, fops::FopsProto* engine) : engine(engine) {
    setIpc(channel);
    channel->addReader("fops", this);
  }
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    return engine->readMsg(in);
  }

 private:
  fops::FopsProto* engine;
};

// An end whose data messages go to its own sender and receiver; other
// messages are dropped (none are sent here).
class DataEnd : public fops::FopsProto {
 public:
  explicit DataEnd(Writer* w) : fops::FopsProto(w), sender(this, &done), receiver(this, &done) {}
  Done done;
  fops::FileSender sender;
  fops::FileReceiver receiver;

 protected:
  fops::DataSender* dataSender() override { return &sender; }
  fops::DataReceiver* dataReceiver() override { return &receiver; }
  void typeRead() override {
    if (!startDataMessage(currentType())) setState(nullptr);
  }
};

struct Pair {
  Pair() {
    int fds[2];
    os::makeSocketPair(fds);
    a.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    b.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  }
  io::FdSelectManager mgr{true};
  io::MsgIpc a{nullptr, "helper"};
  io::MsgIpc b{nullptr, "viewer"};
  ChannelWriter aw{&a}, bw{&b};
  DataEnd helper{&aw};
  DataEnd viewer{&bw};
  EngineReader ar{&a, &helper};
  EngineReader br{&b, &viewer};
};

void transfer(benchmark::State& state, bool download) {
  Pair p;
  fops::DirEntry e;
  e.name.assign("file");
  e.size = uint64_t(kFileSize);
  uint32_t n = 0;
  DataEnd& from = download ? p.helper : p.viewer;
  DataEnd& to = download ? p.viewer : p.helper;
  for (auto _ : state) {
    fops::TransferId id(++n, 0);
    int before = to.done.finishes;
    from.sender.addFile(id, "/bench/file", e.size, std::make_unique<RefillInStream>(fileData()));
    to.receiver.addFile(id, std::make_unique<CountingWriter>(e));
    while (to.done.finishes == before)
      p.mgr.processEvents(100);
    // The sender learns of the end one message later.
    while (from.sender.transfersInProgress())
      p.mgr.processEvents(100);
  }
  if (to.done.failed || from.done.failed) state.SkipWithError("a transfer failed");
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Fops_Download64MiB(benchmark::State& state) {
  transfer(state, true);
}
BENCHMARK(BM_Fops_Download64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fops_Upload64MiB(benchmark::State& state) {
  transfer(state, false);
}
BENCHMARK(BM_Fops_Upload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the same bytes over a plain socket pair, written kRefill
// at a time and read as they come, in one thread.
void BM_PlainSocket_Copy64MiB(benchmark::State& state) {
  int fds[2];
  os::makeSocketPair(fds);
  for (int fd : fds)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string& data = fileData();
  std::vector<char> buf(65536);
  for (auto _ : state) {
    size_t sent = 0, got = 0;
    uint64_t sum = 0;
    while (got < data.size()) {
      while (sent < data.size()) {
        size_t len = std::min(kRefill, data.size() - sent);
        ssize_t w = write(fds[0], data.data() + sent, len);
        if (w <= 0) break;
        sent += size_t(w);
      }
      for (;;) {
        ssize_t r = read(fds[1], buf.data(), buf.size());
        if (r <= 0) break;
        sum += uint8_t(buf[0]);
        got += size_t(r);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  close(fds[0]);
  close(fds[1]);
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_PlainSocket_Copy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
