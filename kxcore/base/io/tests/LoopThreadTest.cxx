#include "io/LoopThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "io/FdHandler.h"
#include "io/FdManager.h"
#include "plat/Timer.h"

namespace {

// Calls from several threads at once each run on the loop's thread, in
// the order their own thread posted them, and none is lost.
TEST(LoopThread, PostedCallsRunOnTheLoopInEachPostersOrder) {
  constexpr int kPosters = 4, kCalls = 2000;
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> offThread{0};
  std::atomic<int> ran{0};
  {
    io::LoopThread loop;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; p++)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kCalls; i++)
          loop.post([&, p, i] {
            if (!loop.onLoopThread()) offThread++;
            seen[size_t(p)].push_back(i);
            ran++;
          });
      });
    for (std::thread& t : posters)
      t.join();
  }
  // The destructor ran what was posted before it.
  EXPECT_EQ(ran, kPosters * kCalls);
  EXPECT_EQ(offThread, 0);
  for (const std::vector<int>& s : seen) {
    ASSERT_EQ(s.size(), size_t(kCalls));
    for (int i = 0; i < kCalls; i++)
      ASSERT_EQ(s[size_t(i)], i);
  }
}

// call() waits for its function and gives back what it threw; a call that
// throws does not stop the loop.
TEST(LoopThread, ACallWaitsAndRethrows) {
  io::LoopThread loop;
  int value = 0;
  loop.call([&] { value = 7; });
  EXPECT_EQ(value, 7);
  EXPECT_THROW(loop.call([] { throw std::runtime_error("no"); }), std::runtime_error);
  loop.post([] { throw std::runtime_error("dropped"); });
  bool after = false;
  loop.call([&] { after = loop.onLoopThread(); });
  EXPECT_TRUE(after);
}

// What a call makes belongs to the loop's thread: a handler registered
// there is told there that its descriptor is readable, and a timer started
// there fires there.
TEST(LoopThread, HandlersAndTimersMadeByACallRunOnTheLoop) {
  struct Reader : io::FdHandler, plat::Timer::Callback {
    Reader(int fd, io::LoopThread& loop) : io::FdHandler(fd, true), loop(loop), timer(this) {}
    void readable() override {
      char c;
      if (read(getFd(), &c, 1) == 1) {
        readOnLoop = loop.onLoopThread();
        got = c;
      }
    }
    bool handleTimeout(plat::Timer*) override {
      firedOnLoop = loop.onLoopThread();
      fired = true;
      return false;
    }
    io::LoopThread& loop;
    plat::Timer timer;
    std::atomic<char> got{0};
    std::atomic<bool> readOnLoop{false}, fired{false}, firedOnLoop{false};
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  io::LoopThread loop;
  std::unique_ptr<Reader> reader;
  loop.call([&] {
    reader = std::make_unique<Reader>(fds[0], loop);
    io::FdManager* m = io::FdManager::current();
    ASSERT_NE(m, nullptr);
    m->registerHandler(reader.get(), true);
    m->setInterest(reader.get(), true, false, false, false, false);
    reader->timer.start(1);
  });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The loop's own thread says when it saw both; the test thread only
  // waits for that.
  for (int i = 0; i < 20000 && (reader->got == 0 || !reader->fired); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reader->got, 'x');
  EXPECT_TRUE(reader->readOnLoop);
  EXPECT_TRUE(reader->fired);
  EXPECT_TRUE(reader->firedOnLoop);
  loop.call([&] {
    io::FdManager::current()->registerHandler(reader.get(), false);
    reader.reset();
  });
  close(fds[1]);
}

}  // namespace
