#include "xzel/handoff/FrameToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace xzel {
namespace {

// Who gets the token from each state, one thread playing both sides.
struct Step {
  const char* what;
  enum { kXTake, kXRelease, kCoreTry, kCoreTryUnasked, kCoreRelease } op;
  bool result;   // kCoreTry's and kCoreTryUnasked's
  int granted;   // grants so far
  bool coreHolds;
};
const Step kSteps[] = {
    {"the core asks while X holds the token from the start", Step::kCoreTry, false, 0, false},
    {"X's release hands it to the core that asked", Step::kXRelease, true, 1, true},
    {"the core's own take finds it its own", Step::kCoreTry, true, 1, true},
    {"the core lets it go", Step::kCoreRelease, true, 1, false},
    {"X takes it while nobody holds it", Step::kXTake, true, 1, false},
    {"X's release with nobody asking keeps it free", Step::kXRelease, true, 1, false},
    {"a second release by X changes nothing", Step::kXRelease, true, 1, false},
    {"the core takes the free token at once", Step::kCoreTry, true, 1, true},
    {"a release by X while the core holds it changes nothing", Step::kXRelease, true, 1, true},
    {"the core lets it go again", Step::kCoreRelease, true, 1, false},
    {"X takes it once more", Step::kXTake, true, 1, false},
    {"a take without asking finds X holding it", Step::kCoreTryUnasked, false, 1, false},
    {"so X's release keeps it free", Step::kXRelease, true, 1, false},
    {"a take without asking takes the free token", Step::kCoreTryUnasked, true, 1, true},
    {"and the core lets it go", Step::kCoreRelease, true, 1, false},
};

TEST(FrameToken, GoesToTheCoreOnlyWhenXLetsItGo) {
  int granted = 0;
  FrameToken token([&] { granted++; });
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.what);
    switch (s.op) {
      case Step::kXTake:
        token.take();
        break;
      case Step::kXRelease:
        token.release();
        break;
      case Step::kCoreTry:
        EXPECT_EQ(token.tryTake(), s.result);
        break;
      case Step::kCoreTryUnasked:
        EXPECT_EQ(token.tryTakeUnasked(), s.result);
        break;
      case Step::kCoreRelease:
        token.releaseByCore();
        break;
    }
    EXPECT_EQ(granted, s.granted);
    EXPECT_EQ(token.coreHolds(), s.coreHolds);
  }
}

// X draws turn after turn while the core reads between them: no read sees
// a turn half drawn, X waits only while the core reads, and every ask of
// the core is answered, by a take or by a grant.
TEST(FrameToken, ReadsNeverOverlapTheDrawingOfATurn) {
  constexpr int kTurns = 500;
  constexpr size_t kBytes = 1024;
  std::vector<unsigned char> frame(kBytes, 0);
  std::mutex m;
  std::condition_variable wake;
  bool grantedNow = false;
  FrameToken token([&] {
    std::lock_guard<std::mutex> lock(m);
    grantedNow = true;
    wake.notify_all();
  });
  std::atomic<bool> done{false};
  std::thread x([&] {
    for (int turn = 1; turn <= kTurns; turn++) {
      token.take();
      // Drawn in two halves: a read between them would see two values.
      memset(frame.data(), turn & 0xff, kBytes / 2);
      std::this_thread::yield();
      memset(frame.data() + kBytes / 2, turn & 0xff, kBytes / 2);
      token.release();
    }
    done = true;
  });
  int reads = 0, torn = 0;
  while (!done) {
    if (!token.tryTake()) {
      // The test's core has nothing else to do: it waits for the grant.
      std::unique_lock<std::mutex> lock(m);
      wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return grantedNow; });
      if (!grantedNow) continue;
      grantedNow = false;
      lock.unlock();
      EXPECT_TRUE(token.coreHolds());
    }
    const unsigned char first = frame[0];
    for (unsigned char b : frame)
      torn += b != first;
    reads++;
    token.releaseByCore();
  }
  x.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace xzel
