// Connections whose large writes go out from worker threads, over socket
// pairs driven by a real select loop.

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IoHandler.h"
#include "io/LoopWorkers.h"
#include "plat/Exception.h"
#include "rdr/FdOutStream.h"
#include "rdr/OutStream.h"
#include "rdr/PieceList.h"

using io_test::LogCapture;
using io_test::runPasses;
using io_test::runUntil;
using io_test::ScopedParam;
using io_test::SocketPair;

namespace {

std::string pattern(size_t n, int seed) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = char(i * 13 + i / 509 + size_t(seed));
  return s;
}

class Handler : public io::IoHandler {
 public:
  void readable(io::Io*) override {}
  void writable(io::Io*) override { writes++; }
  void shutdownComplete(io::Io*) override { completes++; }
  int writes = 0;
  int completes = 0;
};

// Reads the peer's end without the loop, as a viewer would.
std::string readAll(int fd, size_t want) {
  std::string got;
  std::vector<char> buf(1 << 16);
  while (got.size() < want) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), size_t(n));
  }
  return got;
}

// Descriptors this process holds now.
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n - 1;  // the directory's own
}

class FdIoOffloadTest : public ::testing::Test {
 protected:
  // A connection over fd whose large writes go to the workers.
  io::FdIo* open(int fd, Handler* h) {
    auto* io = new io::FdIo(fd);
    io->offloadWrites(workers);
    io->setHandler(h, false);
    return io;
  }

  io::FdSelectManager mgr{true};
  std::shared_ptr<io::LoopWorkers> workers = std::make_shared<io::LoopWorkers>(2);
  SocketPair sp;
};

// Bytes written as small pieces, headers, large copies, shared blocks and
// rows come out in the order written, however the writers and the loop
// interleave.
TEST_F(FdIoOffloadTest, EveryKindOfWriteArrivesInOrder) {
  enum Kind { kSmall, kHeader, kLarge, kShared, kRows, kSharedRows, kSharedList };
  struct Case {
    const char* name;
    std::vector<Kind> writes;
    size_t headerBytes = 16;
  };
  const Case cases[] = {
      {"one large copy", {kLarge}},
      {"shared then small", {kShared, kSmall, kSmall}},
      {"small around large", {kSmall, kLarge, kSmall, kLarge, kSmall}},
      {"everything", {kSmall, kShared, kRows, kLarge, kSmall, kShared, kShared, kRows}},
      // As every viewer of a shared update writes: a rectangle's header
      // handed over with the block it heads, and headers piling up.
      {"headers before shared blocks",
       {kHeader, kShared, kHeader, kShared, kHeader, kHeader, kHeader, kShared, kShared, kHeader,
        kShared, kHeader}},
      {"headers of 32 bytes", {kShared, kHeader, kShared, kHeader, kHeader, kShared}, 32},
      {"headers of 33 bytes", {kShared, kHeader, kShared, kHeader, kHeader, kShared}, 33},
      // A Raw rectangle of part of the frame: its rows by reference.
      {"shared rows", {kHeader, kSharedRows, kHeader, kSharedRows, kSmall, kSharedRows, kShared}},
      // A shared update's headers and bodies as one list, between the
      // update's own header and end.
      {"shared lists", {kHeader, kSharedList, kSmall, kHeader, kSharedList, kSharedList, kShared}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    const int peer = pair.fds[1];
    Handler h;
    io::FdIo* io = open(pair.release(0), &h);
    runPasses(mgr);
    std::string expected;
    std::vector<std::weak_ptr<const void>> owners;
    rdr::OutStream& out = io->getOutStream();
    int seed = 0;
    for (Kind k : c.writes) {
      seed++;
      if (k == kSmall || k == kHeader) {
        const std::string s = pattern(k == kSmall ? 100 : c.headerBytes, seed);
        out.writeBytes(s.data(), int(s.size()));
        expected += s;
      } else if (k == kLarge) {
        const std::string s = pattern(1 << 20, seed);
        out.writeBytes(s.data(), int(s.size()));
        expected += s;
      } else if (k == kShared) {
        auto block = std::make_shared<const std::string>(pattern(3 << 19, seed));
        owners.push_back(block);
        out.writeShared(block, block->data(), int(block->size()));
        expected += *block;
      } else if (k == kSharedList) {
        // 1200 pieces, more than a run's: 12-byte headers and 3000-byte
        // bodies from two blocks, empty bodies left out.
        struct Listed {
          std::string headers, bodies;
          rdr::PieceList list;
        };
        auto l = std::make_shared<Listed>();
        l->headers = pattern(600 * 12, seed);
        l->bodies = pattern(600 * 3000, seed + 1);
        for (size_t i = 0; i < 600; i++) {
          l->list.add(l->headers.data() + 12 * i, 12);
          l->list.add(l->bodies.data() + 3000 * i, i % 7 == 3 ? 0 : 3000 - i);
          expected += l->headers.substr(12 * i, 12);
          if (i % 7 != 3) expected += l->bodies.substr(3000 * i, 3000 - i);
        }
        owners.push_back(l);
        EXPECT_TRUE(out.writeSharedList(l, l->list));
      } else if (k == kSharedRows) {
        // 2000 rows of 1000 bytes, 1024 apart, more than a run's pieces.
        auto rows = std::make_shared<const std::string>(pattern(2000 * 1024, seed));
        owners.push_back(rows);
        out.writeSharedRows(rows, rows->data(), 1000, 1024, 2000);
        for (int r = 0; r < 2000; r++)
          expected += rows->substr(size_t(r) * 1024, 1000);
      } else {
        // 300 rows of 1000 bytes, 1024 apart.
        const std::string s = pattern(300 * 1024, seed);
        out.writeRows(s.data(), 1000, 1024, 300);
        for (int r = 0; r < 300; r++)
          expected += s.substr(size_t(r) * 1024, 1000);
      }
      out.flush();
    }
    // Nothing read yet: the sockets cannot hold it all.
    EXPECT_GT(out.unflushedBytes(), 0);
    std::string got;
    std::thread reader([&] { got = readAll(peer, expected.size()); });
    const int writesBefore = h.writes;
    EXPECT_TRUE(runUntil(mgr, [&] { return out.unflushedBytes() == 0 && h.writes > writesBefore; }));
    reader.join();
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    // The shared blocks are let go once written.
    for (const auto& o : owners)
      EXPECT_TRUE(o.expired());
    io->shutdown(false, false);
    runPasses(mgr);
  }
}

// The pieces of one message written while gathering (an update's
// rectangle headers and shared blocks) wait until the gather ends, however
// often the loop runs meanwhile, then go in one run, in order; the shared
// blocks are kept until written, also by nested gathers.
TEST_F(FdIoOffloadTest, AGatheredMessageGoesWhenTheGatherEnds) {
  struct Case {
    const char* name;
    int depth;
    int blocks;
  };
  const Case cases[] = {{"one gather", 1, 3}, {"nested", 2, 3}, {"many small blocks", 1, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    const int peer = pair.fds[1];
    Handler h;
    io::FdIo* io = open(pair.release(0), &h);
    runPasses(mgr);
    rdr::OutStream& out = io->getOutStream();
    std::string expected;
    std::vector<std::weak_ptr<const void>> owners;
    {
      std::vector<std::unique_ptr<rdr::Gather>> gathers;
      for (int d = 0; d < c.depth; d++)
        gathers.push_back(std::make_unique<rdr::Gather>(out));
      for (int i = 0; i < c.blocks; i++) {
        const std::string header = pattern(12, i);
        out.writeBytes(header.data(), int(header.size()));
        expected += header;
        auto block = std::make_shared<const std::string>(pattern(c.blocks > 10 ? 4096 : 1 << 20, i));
        owners.push_back(block);
        out.writeShared(block, block->data(), int(block->size()));
        expected += *block;
      }
      const std::string tail = pattern(4, 99);
      out.writeBytes(tail.data(), int(tail.size()));
      out.flush();
      expected += tail;
      while (gathers.size() > 1)
        gathers.pop_back();
      runPasses(mgr);
      char byte;
      EXPECT_EQ(recv(peer, &byte, 1, MSG_DONTWAIT | MSG_PEEK), -1);
      EXPECT_EQ(out.unflushedBytes(), int(expected.size()));
      for (const auto& o : owners)
        EXPECT_FALSE(o.expired());
    }
    std::string got;
    std::thread reader([&] { got = readAll(peer, expected.size()); });
    EXPECT_TRUE(runUntil(mgr, [&] { return out.unflushedBytes() == 0; }));
    reader.join();
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    EXPECT_TRUE(runUntil(mgr, [&] {
      for (const auto& o : owners)
        if (!o.expired()) return false;
      return true;
    }));
    io->shutdown(false, false);
    runPasses(mgr);
  }
}

// The workers write through the connection's own descriptor: offloading
// costs none, and once the connection is gone its descriptor is closed with
// no run still writing to it, so whoever gets the number next receives
// nothing of the old connection's bytes.
TEST_F(FdIoOffloadTest, OneDescriptorPerConnectionAndNoneWrittenAfterItGoes) {
  Handler h;
  const int fd = sp.release(0);
  const int before = openDescriptors();
  io::FdIo* io = open(fd, &h);
  EXPECT_EQ(openDescriptors(), before);
  // More than the peer, which never reads, takes: a run waits on it.
  const std::string data = pattern(16 << 20, 3);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->getOutStream().flush();
  io->shutdown(false, false);
  // The worker's run stops at its next wait on the peer, then the loop
  // closes the descriptor: a pass or more later on a busy machine.
  EXPECT_TRUE(runUntil(mgr, [&] { return !io_test::fdIsOpen(fd); }));
  // Another thread may hold the lowest numbers for a moment (the
  // sanitizers' memory probes open a pipe): pairs are taken and kept until
  // one gets the old number.
  std::vector<std::unique_ptr<SocketPair>> pairs;
  auto hasFd = [&](const SocketPair& p) { return p.fds[0] == fd || p.fds[1] == fd; };
  do {
    pairs.push_back(std::make_unique<SocketPair>());
  } while (!hasFd(*pairs.back()) && pairs.size() < 100);
  const SocketPair& next = *pairs.back();
  ASSERT_TRUE(hasFd(next)) << "the number was not reused";
  const int other = next.fds[0] == fd ? next.fds[1] : next.fds[0];
  io_test::setNonBlocking(other);
  char c;
  EXPECT_EQ(read(other, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST_F(FdIoOffloadTest, ShutdownWithFlushDeliversTheOffloadedBytesThenCloses) {
  const int peer = sp.fds[1];
  Handler h;
  io::FdIo* io = open(sp.release(0), &h);
  const std::string data = pattern(4 << 20, 1);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->shutdown(true, true);
  std::string got;
  std::thread reader([&] { got = readAll(peer, data.size() + 1); });
  EXPECT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
  reader.join();  // the close ends its read
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

// Without a handler the stream blocks again: what the workers held goes out
// before anything written afterwards.
TEST_F(FdIoOffloadTest, RemovingTheHandlerWritesTheRestInOrder) {
  const int peer = sp.fds[1];
  Handler h;
  io::FdIo* io = open(sp.release(0), &h);
  const std::string first = pattern(4 << 20, 1), second = pattern(1000, 2);
  io->getOutStream().writeBytes(first.data(), int(first.size()));
  // Rows by reference too, 1000 of 2000 bytes.
  auto rows = std::make_shared<const std::string>(pattern(1000 * 4096, 3));
  io->getOutStream().writeSharedRows(rows, rows->data(), 2000, 4096, 1000);
  std::string rowBytes;
  for (int r = 0; r < 1000; r++)
    rowBytes += rows->substr(size_t(r) * 4096, 2000);
  io->getOutStream().flush();
  std::string got;
  std::thread reader([&] { got = readAll(peer, first.size() + rowBytes.size() + second.size()); });
  io->setHandler(nullptr);
  EXPECT_EQ(io->getOutStream().unflushedBytes(), 0);
  io->getOutStream().writeBytes(second.data(), int(second.size()));
  io->getOutStream().flush();
  reader.join();
  EXPECT_TRUE(got == first + rowBytes + second) << got.size() << " bytes";
  io->shutdown(false, false);
}

TEST_F(FdIoOffloadTest, APeerThatWentEndsTheConnectionWithAWriteError) {
  LogCapture log("FdIo");
  Handler h;
  io::FdIo* io = open(sp.release(0), &h);
  // More than the socket holds: the workers have the rest when the peer
  // goes.
  const std::string data = pattern(8 << 20, 1);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->getOutStream().flush();
  EXPECT_GT(io->getOutStream().unflushedBytes(), 0);
  close(sp.release(1));
  EXPECT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
  bool reported = false;
  for (const std::string& t : log.texts())
    reported |= t.rfind("Write error: write: ", 0) == 0;
  EXPECT_TRUE(reported);
}

TEST_F(FdIoOffloadTest, AStalledPeerMeetsTheOutputLimitAndTheFlushTimeOut) {
  ScopedParam limit("MaxOutBufferSize", "1048576");
  ScopedParam timeout("LazyFlushTimeout", "0");
  LogCapture log("FdIo");
  Handler h;
  io::FdIo* io = open(sp.release(0), &h);
  rdr::OutStream& out = io->getOutStream();
  const std::string block = pattern(256 << 10, 1);
  std::string error;
  try {
    for (int i = 0; i < 64; i++) {
      out.writeBytes(block.data(), int(block.size()));
      EXPECT_LE(out.unflushedBytes(), 1048576);
    }
  } catch (plat::Exception& e) {
    error = e.message();
  }
  EXPECT_EQ(error, "BufferedOutStream overrun: output limit reached");
  // The workers found the socket full; nothing moves for the time-out (0 s).
  EXPECT_TRUE(runUntil(mgr, [&] { return log.has("flush timer"); }));
  io->shutdown(false, true);
  EXPECT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
}

// A connection may go while a worker is writing for it: the worker ends on
// its own descriptor and lets go of the shared bytes on the loop, a block
// or a list of many pieces.
TEST_F(FdIoOffloadTest, AConnectionGoesWhileItsBytesAreBeingWritten) {
  for (const bool asList : {false, true}) {
    SCOPED_TRACE(asList ? "a list" : "a block");
    SocketPair pair;
    const int peer = pair.fds[1];
    Handler h;
    io::FdIo* io = open(pair.release(0), &h);
    struct Listed {
      std::string bytes = pattern(8 << 20, 1);
      rdr::PieceList list;
    };
    auto block = std::make_shared<Listed>();
    for (size_t at = 0; at < block->bytes.size(); at += 4096)
      block->list.add(block->bytes.data() + at, 12 + at % 4000);
    std::weak_ptr<const void> owner = block;
    if (asList)
      EXPECT_TRUE(io->getOutStream().writeSharedList(block, block->list));
    else
      io->getOutStream().writeShared(block, block->bytes.data(), int(block->bytes.size()));
    block.reset();
    std::thread reader([&] { readAll(peer, size_t(-1)); });
    io->shutdown(false, true);
    EXPECT_TRUE(runUntil(mgr, [&] { return h.completes == 1 && owner.expired(); }));
    // The worker's descriptor closes with it: the reader sees the end.
    reader.join();
  }
}

}  // namespace
