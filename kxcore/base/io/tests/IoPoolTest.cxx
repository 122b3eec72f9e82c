// The connection pool and the connection wrappers, over socket pairs whose
// far ends the test holds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/IoConnected.h"
#include "io/IoPool.h"
#include "io/IoWrapper.h"
#include "plat/Time.h"
#include "plat/Timer.h"

namespace {

using io_test::LogCapture;
using io_test::runUntil;
using io_test::SocketPair;

// Reports a new connection over a socket pair from the loop.
class PairConnector : public io::IoConnector, private plat::Timer::Callback {
 public:
  // Keeps a reference to the factory's list, so the factory must outlive its connectors.
  explicit PairConnector(std::vector<int>& farEnds) : farEnds_(farEnds), timer_(this) {}
  void start(io::IoConnected* cb) override {
    cb_ = cb;
    // A delay of 0 still goes through the loop, so the pool gets its answer after start() has
    // returned.
    timer_.start(0);
  }

 private:
  bool handleTimeout(plat::Timer*) override {
    SocketPair pair;
    // Both ends leave the local pair, which therefore closes nothing. Far ends are appended in the
    // order the connections open, so farEnds[1] belongs to the second one opened.
    farEnds_.push_back(pair.release(1));
    // Lets a test read from an end that has no data without blocking.
    io_test::setNonBlocking(farEnds_.back());
    cb_->connected(this, io::IoPtr(new io::FdIo(pair.release(0))));
    return false;
  }
  std::vector<int>& farEnds_;
  io::IoConnected* cb_ = nullptr;
  plat::Timer timer_;
};

class Factory : public io::IoPool::Factory {
 public:
  ~Factory() override {
    for (int fd : farEnds)
      close(fd);
  }
  std::unique_ptr<io::IoConnector> createConnector(const char* key) override {
    // Noted before the key is looked at, so the size of the list is the number of times the pool
    // asked for a connector. The tests use it to tell reuse from a new connection.
    made.push_back(key);
    if (std::string(key) == "none") return nullptr;
    return std::make_unique<PairConnector>(farEnds);
  }
  std::vector<std::string> made;
  std::vector<int> farEnds;
};

struct Outcome : io::IoConnected {
  // Gives up the owning handle and keeps a raw pointer, so nothing ends the connection when the
  // Outcome goes. The test has to return it to the pool or put it in held.
  void connected(io::IoConnector*, io::IoPtr newIo) override { io = newIo.release(); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override {
    failed = true;
    error = e.message();
  }
  bool done() const { return io || failed; }
  io::Io* io = nullptr;
  bool failed = false;
  std::string error;
};

class IoPoolTest : public ::testing::Test {
 protected:
  IoPoolTest() : log("IoPool") {}
  ~IoPoolTest() override {
    // Runs in the destructor body, before any member is destroyed, so the pool and the factory
    // still exist while these connections shut down.
    for (io::Io* io : held)
      io->shutdown(false, false);
  }
  // A connection for the key through a new pool connector.
  io::Io* get(const char* key, int64_t* openStart = nullptr) {
    // Declared before the connector, so it outlives the connector that reports to it. Both are
    // gone when get() returns; the connection stays.
    Outcome o;
    auto pc = pool.makeConnector(key, waitMs);
    pc->start(&o);
    if (!runUntil(mgr, [&] { return o.done(); })) return nullptr;
    // Has to be read while the pool connector still exists.
    if (openStart) *openStart = io::IoPool::openStartTime(pc.get());
    return o.io;
  }
  bool logged(const std::string& text) const { return log.has(text); }

  io::FdSelectManager& mgr = io::FdSelectManager::mainInstance();
  // Declared before the pool, which keeps a pointer to it and is therefore destroyed first.
  Factory factory;
  io::IoPool pool{&factory};
  int waitMs = 2000;
  LogCapture log;
  std::vector<io::Io*> held;
};

TEST_F(IoPoolTest, ReturnedConnectionIsReused) {
  int64_t start = 0;
  io::Io* a = get("k", &start);
  ASSERT_TRUE(a);
  EXPECT_GT(start, 0);
  pool.returnIo("k", a);
  EXPECT_EQ(pool.idleCount("k"), 1);
  io::Io* b = get("k", &start);
  EXPECT_EQ(b, a);
  // A reused connection was never opened by this connector, which shows as -1 in place of a
  // positive start time.
  EXPECT_EQ(start, -1);
  EXPECT_TRUE(logged("Re-using open Io to k"));
  EXPECT_EQ(factory.made.size(), 1u);
  // Takes the connection out of the pool's care but leaves it to the test, whose held list shuts
  // it down.
  pool.discard(b, "test over");
  held.push_back(b);
}

TEST_F(IoPoolTest, SecondRequestWaitsAndGetsTheReturnedConnection) {
  io::Io* a = get("k");
  ASSERT_TRUE(a);
  Outcome o;
  auto pc = pool.makeConnector("k", waitMs);
  pc->start(&o);
  // Five passes that do not wait take far less than the 2000 ms deadline, so the second request is
  // still waiting.
  io_test::runPasses(mgr, 5);
  EXPECT_FALSE(o.done());
  EXPECT_EQ(pool.waitingCount(), 1);
  EXPECT_TRUE(logged("Waiting to re-use open Io to k"));
  pool.returnIo("k", a);
  // Checked with no pass of the loop in between: returnIo() serves the waiter before it returns.
  ASSERT_EQ(o.io, a);
  EXPECT_TRUE(logged("Immediately re-using open Io to k"));
  EXPECT_EQ(factory.made.size(), 1u);
  pool.discard(a, "test over");
  held.push_back(a);
}

TEST_F(IoPoolTest, BusyKeyPastItsDeadlineLetsTheWaiterOpen) {
  waitMs = 100;
  io::Io* a = get("k");
  ASSERT_TRUE(a);
  held.push_back(a);
  int64_t begin = plat::monoTime();
  io::Io* b = get("k");
  ASSERT_TRUE(b);
  held.push_back(b);
  // monoTime() counts in 100-ns units, so a wait of 1000000 units comes out as 100 ms. The lower
  // bound leaves 10 ms of slack under the 100 ms deadline.
  double ms = (plat::monoTime() - begin) / 10000.0;
  EXPECT_GE(ms, 90);
  EXPECT_LT(ms, 1000);
  EXPECT_TRUE(logged("Open Io to k exceeded wait time"));
  EXPECT_EQ(factory.made.size(), 2u);
  pool.discard(b, "test over");
}

TEST_F(IoPoolTest, ThirdIdleConnectionIsClosed) {
  std::vector<io::Io*> ios;
  std::vector<std::unique_ptr<io::IoPool::PoolConnector>> pcs;
  // Sized up front because each connector keeps the address of its Outcome; growing the vector
  // later would move them.
  std::vector<Outcome> outs(3);
  // Three at once: the first opens, the others wait, then open on expiry.
  waitMs = 50;
  for (auto& o : outs) {
    pcs.push_back(pool.makeConnector("k", waitMs));
    pcs.back()->start(&o);
  }
  ASSERT_TRUE(runUntil(mgr, [&] { return outs[0].io && outs[1].io && outs[2].io; }));
  for (auto& o : outs)
    pool.returnIo("k", o.io);
  EXPECT_EQ(pool.idleCount("k"), 2);
  EXPECT_TRUE(logged("Not storing Io to k in pool, connection limit reached"));
  // The far end of the closed one sees the end.
  int closed = 0;
  ASSERT_TRUE(runUntil(mgr, [&] {
    // Counted afresh on each pass, because a closed end gives 0 on every read and would otherwise
    // be added again. An open end without data gives -1 and adds nothing.
    closed = 0;
    for (int fd : factory.farEnds) {
      char c;
      closed += read(fd, &c, 1) == 0;
    }
    return closed == 1;
  }));
}

TEST_F(IoPoolTest, IdleTimeAndDropIdle) {
  pool.idleTimeMs = 100;
  io::Io* a = get("k");
  ASSERT_TRUE(a);
  pool.returnIo("k", a);
  ASSERT_TRUE(runUntil(
      mgr, [&] { return pool.idleCount() == 0; }, 2000));
  EXPECT_TRUE(logged("Removing Io to k from pool, idle time reached"));
  // Long enough that the next connection cannot expire before dropIdle() is called, so its removal
  // is due to that call.
  pool.idleTimeMs = 60000;
  io::Io* b = get("j");
  ASSERT_TRUE(b);
  pool.returnIo("j", b);
  EXPECT_EQ(pool.idleCount(), 1);
  pool.dropIdle();
  EXPECT_EQ(pool.idleCount(), 0);
}

TEST_F(IoPoolTest, PeerClosingOrTalkingRemovesIdleConnection) {
  io::Io* a = get("k");
  ASSERT_TRUE(a);
  pool.returnIo("k", a);
  close(factory.farEnds[0]);
  // The slot keeps its place so that later indexes still hold, and the factory's destructor will
  // not close a descriptor number that may have been given out again.
  factory.farEnds[0] = -1;
  ASSERT_TRUE(runUntil(
      mgr, [&] { return pool.idleCount() == 0; }, 2000));
  // The log helper compares whole lines, not parts of them, so each accepted wording has to be
  // spelled out.
  EXPECT_TRUE(logged("Removing Io to k from pool") ||
              logged("Removing Io to k from pool, unexpected shutdown"));

  io::Io* b = get("k");
  ASSERT_TRUE(b);
  ASSERT_EQ(write(factory.farEnds[1], "x", 1), 1);
  // Waits until the byte has arrived. Returned earlier, the connection could still look quiet and
  // be stored.
  ASSERT_TRUE(runUntil(
      mgr, [&] { return b->getInStream().check(false, 1); }, 2000));
  pool.returnIo("k", b);
  EXPECT_TRUE(logged("Not storing Io to k in pool, extra data sent"));
  EXPECT_EQ(pool.idleCount(), 0);
}

TEST_F(IoPoolTest, FactoryWithoutConnectorFails) {
  Outcome o;
  auto pc = pool.makeConnector("none", waitMs);
  pc->start(&o);
  // The missing connector is reported through connectFailed() with the key in the message. The
  // active count of 0 afterwards shows that the failed attempt does not keep the key busy.
  ASSERT_TRUE(runUntil(mgr, [&] { return o.done(); }));
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.error, "No connector for none");
  EXPECT_EQ(pool.activeCount(), 0);
}

TEST_F(IoPoolTest, DeletingWaitingConnectorLeavesTheList) {
  io::Io* a = get("k");
  ASSERT_TRUE(a);
  held.push_back(a);
  {
    // The connector is declared after the Outcome and goes first at the end of the block. It has
    // to leave the waiting list then, or a later return to the pool would report to objects that
    // no longer exist.
    Outcome o;
    auto pc = pool.makeConnector("k", waitMs);
    pc->start(&o);
    io_test::runPasses(mgr, 3);
    EXPECT_EQ(pool.waitingCount(), 1);
  }
  EXPECT_EQ(pool.waitingCount(), 0);
  pool.discard(a, "test over");
}

// Records what a wrapper passes on.
struct Recorder : io::IoHandler {
  // Keeps the pointer it was given, which tells whether an event names the wrapper or the
  // connection inside it.
  void readable(io::Io* io) override { readableFrom = io; }
  void shutdownComplete(io::Io* io) override { shutdownFrom = io; }
  io::Io* readableFrom = nullptr;
  io::Io* shutdownFrom = nullptr;
};

TEST(NamedIo, NamesTheTargetAndForwardsEvents) {
  io::FdSelectManager& mgr = io::FdSelectManager::mainInstance();
  SocketPair pair;
  auto* inner = new io::FdIo(pair.release(0));
  Recorder rec;
  auto* named = new io::NamedIo(inner, &rec, "target::443", "target", "target::443");
  plat::String peer = named->peerEndpoint();
  EXPECT_STREQ(peer.str(), "target::443");
  EXPECT_STREQ(named->resolvedPeerEndpoint().str(), "target::443");
  EXPECT_STREQ(named->peerAddress().str(), "target");
  EXPECT_STREQ(named->displayName(), "target::443");
  // Only the peer's names are replaced; the local endpoint still comes from the inner connection.
  EXPECT_STREQ(named->myEndpoint().str(), inner->myEndpoint().str());
  ASSERT_EQ(write(pair.fds[1], "y", 1), 1);
  ASSERT_TRUE(runUntil(mgr, [&] { return rec.readableFrom != nullptr; }));
  EXPECT_EQ(rec.readableFrom, named);
  EXPECT_EQ(named->getInStream().readU8(), 'y');
  named->shutdown(false, true);
  ASSERT_TRUE(runUntil(mgr, [&] { return rec.shutdownFrom != nullptr; }));
  EXPECT_EQ(rec.shutdownFrom, named);
}

TEST(NamedIo, WithoutHandlerShutdownStillDeletesIt) {
  io::FdSelectManager& mgr = io::FdSelectManager::mainInstance();
  SocketPair pair;
  auto* inner = new io::FdIo(pair.release(0));
  auto* named = new io::NamedIo(inner, nullptr, nullptr, nullptr, nullptr);
  // With null names the wrapper falls back to what the inner connection calls itself.
  EXPECT_STREQ(named->displayName(), inner->displayName());
  named->shutdown(false, false);
  // The sanitizer's leak check sees a wrapper that never went.
  io_test::runPasses(mgr, 10);
  char c;
  // End of file here means that the inner connection was closed along with its wrapper.
  EXPECT_EQ(read(pair.fds[1], &c, 1), 0);
}

}  // namespace
