/*
 * Tests how AudioCaptureRetryer starts, pauses, restarts and drops captures, using a fake clock
 * and a scripted source. TestSource notes the time of every start and then fails, reports a format
 * or simply succeeds as its script says; TestCapture notes the pause calls it gets, and Downstream
 * what reaches the far end. Tests play the capture's part by calling its cb directly, and move
 * time with runFor(), which also runs the event loop. Expected start counts include the one made
 * while the retryer is constructed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogTestUtil.h"
#include "ScopedParam.h"
#include "TestFormats.h"
#include "aud/AudioCaptureRetryer.h"
#include "aud/AudioFormat.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "plat/Thread.h"
#include "plat/ThreadRunner.h"
#include "plat/TimerClock.h"

namespace {

using zeltest::kMs;

// The fake monotonic clock in milliseconds.
int64_t nowMs() {
  return plat::TimerClock::mono() / kMs;
}

// A null type leaves whatever type the base class gives.
class TestFailure : public plat::Exception {
 public:
  TestFailure(const char* message, const char* type) : plat::Exception(message) {
    if (type) setType(type);
  }
};

aud::AudioFormat monoFormat(int rate) {
  return audtest::makeFormat(rate, {aud::kFrontCentre}, 16, aud::kIntLittleEndian);
}

// Declared ahead because source and capture refer to each other; the members of TestCapture are
// defined once TestSource is complete.
class TestSource;

// A capture that records what it is told; destroying it is stopping it.
class TestCapture : public aud::AudioCapture {
 public:
  TestCapture(TestSource& source, aud::AudioCaptureCallback& cb);
  ~TestCapture() override;
  void setPaused(bool paused) override;

  TestSource& source;             // not owned
  aud::AudioCaptureCallback& cb;  // not owned
  // Holds the argument of each setPaused() call in order, including calls that then throw.
  std::vector<bool> pauses;
};

// What the next start does.
struct Start {
  const char* failure = nullptr;  // raise this message
  const char* type = nullptr;
  bool reportFormat = false;  // report format while starting
  // Used only with reportFormat.
  aud::AudioFormat format = monoFormat(44100);
};

// A source whose starts follow a script (the last entry repeats), and which
// follows the capture parameters as the real one does.
class TestSource : public aud::AudioSourceWithParams {
 public:
  std::unique_ptr<aud::AudioCapture> createCapture(aud::AudioCaptureCallback& cb, int targetMs,
                                                   int maxMs, const char* streamName) override {
    // Noted before a scripted failure is raised, so failed attempts count as starts too.
    starts.push_back(nowMs());
    lastTargetMs = targetMs;
    lastMaxMs = maxMs;
    lastStreamName = streamName;
    // The script must not be empty.
    Start s = script.front();
    if (script.size() > 1) script.pop_front();
    if (s.failure) throw TestFailure(s.failure, s.type);
    auto cap = std::make_unique<TestCapture>(*this, cb);
    // Called before the capture is returned, so the receiver hears of a format while it does not
    // yet own the capture.
    if (s.reportFormat) cb.formatChanged(s.format);
    return cap;
  }

  // By default starts succeed and report no format.
  std::deque<Start> script{Start{}};
  std::vector<int64_t> starts;  // fake ms of every createCapture
  // Captures made and not yet destroyed; 0 shows that a retryer has let go of its capture.
  int live = 0;
  TestCapture* current = nullptr;  // the last capture made, while it lives
  bool throwOnPause = false;
  int lastTargetMs = 0, lastMaxMs = 0;
  std::string lastStreamName;
};

TestCapture::TestCapture(TestSource& s, aud::AudioCaptureCallback& c) : source(s), cb(c) {
  source.live++;
  source.current = this;
}

TestCapture::~TestCapture() {
  source.live--;
  // A newer capture may already have taken this place, and must not be forgotten when an older one
  // goes.
  if (source.current == this) source.current = nullptr;
}

void TestCapture::setPaused(bool paused) {
  // Recorded before throwing, so a refused call is seen as well.
  pauses.push_back(paused);
  if (source.throwOnPause) throw TestFailure("device gone", "TestDevice");
}

struct Downstream : aud::AudioCaptureCallback {
  void formatChanged(const aud::AudioFormat& f) override { formats.push_back(f); }
  void captureData(const void*, int frames, uint64_t time) override {
    blocks.push_back({frames, time});
  }
  void captureFailed() override { failures++; }
  std::vector<aud::AudioFormat> formats;
  std::vector<std::pair<int, uint64_t>> blocks;
  int failures = 0;
};

class RetryerTest : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    plat::LogSrc* src = findLogSrc("AudioCaptureRetryer");
    ASSERT_NE(src, nullptr);
    src->setDestLevel(&log, 100);
  }
  void TearDown() override {
    // log is a member of the fixture, so the logger must drop its pointer before the fixture is
    // destroyed.
    plat::LogSrc::forgetDest(&log);
    FakeClock::TearDown();
  }

  // Moves the clock on in steps, running what falls due.
  void runFor(int64_t ms) {
    // Delays that are multiples of 50 ms end exactly on a step, which lets the tests compare start
    // times for equality.
    for (int64_t t = 0; t < ms; t += 50) {
      advanceMs(50);
      loop.processEvents(0);
    }
  }
  std::vector<std::string> lines() { return log.texts(); }
  // Counts whole lines, not lines containing the text.
  int countLines(const std::string& text) {
    int n = 0;
    for (const std::string& l : lines())
      n += l == text;
    return n;
  }
  // Gaps between consecutive starts.
  static std::vector<int64_t> gaps(const std::vector<int64_t>& starts, size_t from) {
    std::vector<int64_t> out;
    for (size_t i = from + 1; i < starts.size(); i++)
      out.push_back(starts[i] - starts[i - 1]);
    return out;
  }

  // Members are destroyed in reverse order, so the loop outlives the source. Retryers are local to
  // the test bodies and go before both, as the source asserts that no callback is left.
  io::FdSelectManager loop{true};
  CaptureDest log;
  TestSource source;
  Downstream down;
};

// The owner must have exactly one format to work with as soon as the constructor returns: the
// reported one, or the default when the start fails or reports nothing.
TEST_F(RetryerTest, DownstreamHasAFormatWhenConstructed) {
  struct Case {
    const char* what;
    Start start;
    aud::AudioFormat expected;
  };
  Start failing;
  failing.failure = "no sound server";
  Start reporting;
  reporting.reportFormat = true;
  reporting.format = monoFormat(22050);
  const Case cases[] = {
      {"start fails", failing, aud::AudioFormat::defaultFormat()},
      {"no report", Start{}, aud::AudioFormat::defaultFormat()},
      {"reports its format", reporting, monoFormat(22050)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source.script = {c.start};
    // Fresh for each case, so that formats counts this retryer's reports alone.
    Downstream d;
    aud::AudioCaptureRetryer r(source, d, 20, 50, "Desktop sound");
    ASSERT_EQ(d.formats.size(), 1u);
    EXPECT_TRUE(d.formats[0] == c.expected);
    EXPECT_TRUE(r.paused());
    EXPECT_EQ(source.lastStreamName, "Desktop sound");
  }
}

TEST_F(RetryerTest, MaxIsNeverBelowTarget) {
  // Target, requested maximum and the maximum the source should be given: a request of 10 with
  // target 20 is raised to 20.
  const int cases[][3] = {{20, 50, 50}, {20, 10, 20}, {40, 40, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1]);
    aud::AudioCaptureRetryer r(source, down, c[0], c[1], "s");
    EXPECT_EQ(source.lastTargetMs, c[0]);
    EXPECT_EQ(source.lastMaxMs, c[2]);
  }
}

TEST_F(RetryerTest, FailingStartsBackOffAndLogOncePerError) {
  Start fail;
  fail.failure = "Connection refused";
  fail.type = "PulseError";
  source.script = {fail};
  aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
  ASSERT_EQ(source.starts.size(), 1u);
  // Paused: nothing is retried.
  runFor(10000);
  EXPECT_EQ(source.starts.size(), 1u);

  r.setPaused(false);
  int64_t resumed = nowMs();
  // Retries fall 500, 1500, 3500, 7500, 15500, 31500, 63500, 127500 and 191500 ms after the
  // resume, so 192000 ends just past the second 64000 gap.
  runFor(192000);
  ASSERT_GE(source.starts.size(), 3u);
  EXPECT_EQ(source.starts[1] - resumed, 500);
  std::vector<int64_t> expected = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 64000};
  EXPECT_EQ(gaps(source.starts, 1), expected);
  EXPECT_EQ(countLines("Failed to start capture: Connection refused"), 1);
  EXPECT_EQ(countLines("Restarting"), 1);

  // A different message, a different type, then the first one again: each
  // differs from the one logged last.
  Start other;
  other.failure = "Connection refused";
  other.type = "OtherError";
  Start third;
  third.failure = "Access denied";
  source.script = {other, third, fail, fail};
  // Covers four more starts at the longest delay, one per script entry. The last repeats the error
  // before it and adds no line, so "Connection refused" is logged for other and the first fail,
  // giving 3 with the earlier line.
  runFor(4 * 64000);
  EXPECT_EQ(countLines("Failed to start capture: Connection refused"), 3);
  EXPECT_EQ(countLines("Failed to start capture: Access denied"), 1);
  EXPECT_EQ(source.live, 0);
}

TEST_F(RetryerTest, PauseCancelsAPendingRetryAndResumeRestarts) {
  Start fail;
  fail.failure = "busy";
  source.script = {fail};
  aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
  r.setPaused(false);
  // Starts at 500, 1500 and 3500 ms, plus the constructor's, make the 4 expected below.
  runFor(500 + 1000 + 2000);  // waiting 4000 now
  ASSERT_EQ(source.starts.size(), 4u);
  r.setPaused(true);
  runFor(100000);
  EXPECT_EQ(source.starts.size(), 4u);
  // Resuming is a plain restart: 500 ms, and the next failure waits 1000.
  r.setPaused(false);
  int64_t resumed = nowMs();
  // Long enough for the starts at 500 and 1500 ms. Had the old delay survived the pause, the
  // second would not come 1000 ms after the first.
  runFor(1600);
  ASSERT_EQ(source.starts.size(), 6u);
  EXPECT_EQ(source.starts[4] - resumed, 500);
  EXPECT_EQ(source.starts[5] - source.starts[4], 1000);
  EXPECT_EQ(countLines("Restarting"), 2);
}

TEST_F(RetryerTest, ResumedCaptureRunsAndPassesBlocks) {
  aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
  ASSERT_NE(source.current, nullptr);
  // A new retryer is paused, but its capture is not told so.
  EXPECT_TRUE(source.current->pauses.empty());
  r.setPaused(false);
  EXPECT_EQ(source.current->pauses, std::vector<bool>{false});
  r.setPaused(false);  // no change: not passed on
  EXPECT_EQ(source.current->pauses.size(), 1u);
  uint8_t block[16] = {};
  aud::AudioCaptureCallback& cb = source.current->cb;
  cb.captureData(block, 4, 960);
  // 964 follows on from 960 by the 4 frames of the first block; times and sizes must come through
  // unchanged.
  cb.captureData(block, 4, 964);
  EXPECT_EQ(down.blocks, (std::vector<std::pair<int, uint64_t>>{{4, 960}, {4, 964}}));
  r.setPaused(true);
  EXPECT_EQ(source.current->pauses, (std::vector<bool>{false, true}));
  // Pausing and resuming a healthy capture must not start another.
  EXPECT_EQ(source.starts.size(), 1u);
}

TEST_F(RetryerTest, AFormatReportPausesUntilResumed) {
  Start reporting;
  reporting.reportFormat = true;
  source.script = {reporting};
  aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
  r.setPaused(false);
  ASSERT_NE(source.current, nullptr);
  // A running capture changes its format by itself. The retryer is expected to pause it until the
  // owner has dealt with the new format and resumes.
  source.current->cb.formatChanged(monoFormat(16000));
  EXPECT_TRUE(r.paused());
  EXPECT_EQ(source.current->pauses, (std::vector<bool>{false, true}));
  ASSERT_EQ(down.formats.size(), 2u);
  EXPECT_TRUE(down.formats[1] == monoFormat(16000));
  // Still the same capture: a format report is no restart.
  runFor(2000);
  EXPECT_EQ(source.starts.size(), 1u);
  r.setPaused(false);
  EXPECT_EQ(source.current->pauses.back(), false);
}

// A restart while running makes a capture that reports its format again.
// With the format downstream already has there is nothing to negotiate, and
// the owner, seeing no change, would never resume it: it goes on by itself.
TEST_F(RetryerTest, RestartedCaptureWithTheSameFormatGoesOn) {
  struct Case {
    const char* what;
    aud::AudioFormat second;
    bool goesOn;
  };
  // Both cases start at 44100 Hz, so the second format alone decides whether sound goes on without
  // the owner.
  const Case cases[] = {
      {"same format", monoFormat(44100), true},
      {"new format", monoFormat(48000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start first, second;
    first.reportFormat = second.reportFormat = true;
    first.format = monoFormat(44100);
    second.format = c.second;
    source.script = {first, second};
    Downstream d;
    aud::AudioCaptureRetryer r(source, d, 20, 50, "s");
    r.setPaused(false);
    ASSERT_NE(source.current, nullptr);
    // The replacement is due 500 ms after the failure, well within the 1000 ms run below.
    source.current->cb.captureFailed();
    runFor(1000);
    ASSERT_NE(source.current, nullptr);
    ASSERT_EQ(d.formats.size(), 2u);
    EXPECT_TRUE(d.formats[1] == c.second);
    EXPECT_EQ(r.paused(), !c.goesOn);
    // With a new format the second capture must not have been told anything until the owner
    // resumes.
    EXPECT_EQ(source.current->pauses, c.goesOn ? std::vector<bool>{false} : std::vector<bool>{});
    if (!c.goesOn) {
      r.setPaused(false);
      EXPECT_EQ(source.current->pauses, std::vector<bool>{false});
    }
  }
}

// A capture that reports no format is resumed as soon as it is made when its
// owner wants sound.
TEST_F(RetryerTest, CaptureMadeWhileResumedIsResumed) {
  Start fail;
  fail.failure = "busy";
  source.script = {fail, Start{}};
  aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
  r.setPaused(false);
  // The constructor's start fails; the one at 500 ms succeeds.
  runFor(600);
  ASSERT_NE(source.current, nullptr);
  EXPECT_EQ(source.current->pauses, std::vector<bool>{false});
  EXPECT_FALSE(r.paused());
}

TEST_F(RetryerTest, CaptureFailureRestartsOutsideTheCapturesCall) {
  aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
  r.setPaused(false);
  TestCapture* first = source.current;
  // Called as a capture would from its own code. Destroying it there would pull the object from
  // under the running call, so it must live until the loop runs; first is dangling after that.
  first->cb.captureFailed();
  EXPECT_EQ(source.live, 1);  // not destroyed inside its own call
  loop.processEvents(0);
  EXPECT_EQ(source.live, 0);
  int64_t failed = nowMs();
  runFor(1000);
  ASSERT_EQ(source.starts.size(), 2u);
  EXPECT_EQ(source.starts[1] - failed, 500);
  EXPECT_EQ(source.live, 1);
  // The retryer deals with the failure itself and does not pass it downstream.
  EXPECT_EQ(down.failures, 0);
  EXPECT_EQ(countLines("Restarting"), 1);
}

// Sends the change notice from a thread other than the one running the loop.
struct NotifyFromThread : plat::ThreadRunner {
  aud::AudioSource* source = nullptr;
  void run(plat::Thread*) override { source->notifyCallbacks(); }
};

// Two retryers share one source, one running and one paused. Both must drop their captures, as the
// settings those were made with are out of date, but the paused one waits for its resume before
// starting again.
TEST_F(RetryerTest, SourceChangeFromAnotherThreadRestarts) {
  aud::AudioCaptureRetryer running(source, down, 20, 50, "s");
  running.setPaused(false);
  Downstream d2;
  aud::AudioCaptureRetryer paused(source, d2, 20, 50, "s");
  ASSERT_EQ(source.live, 2);

  NotifyFromThread runner;
  runner.source = &source;
  plat::Thread t("AudioSourceChanger", &runner);
  t.start();
  t.join();
  // Nothing happens on the other thread: the kick arrives through the loop.
  EXPECT_EQ(source.live, 2);
  // Bounded, so a notice that gets lost fails the check below instead of hanging the test.
  for (int i = 0; i < 100 && source.live > 0; i++)
    loop.processEvents(100);
  EXPECT_EQ(source.live, 0);
  int64_t kicked = nowMs();
  runFor(1000);
  // Only the running one started again, 500 ms later.
  ASSERT_EQ(source.starts.size(), 3u);
  EXPECT_EQ(source.starts[2] - kicked, 500);
  EXPECT_EQ(source.live, 1);
  paused.setPaused(false);
  runFor(1000);
  EXPECT_EQ(source.starts.size(), 4u);
  EXPECT_EQ(source.live, 2);
}

TEST_F(RetryerTest, CaptureParameterChangeRestartsEveryCapture) {
  std::vector<std::unique_ptr<aud::AudioCaptureRetryer>> retryers;
  for (int i = 0; i < 3; i++) {
    retryers.push_back(std::make_unique<aud::AudioCaptureRetryer>(source, down, 20, 50, "s"));
    retryers.back()->setPaused(false);
  }
  ASSERT_EQ(source.starts.size(), 3u);
  {
    // The change takes the real path: the parameter calls AudioSourceWithParams, which notifies
    // the callbacks of the source.
    zeltest::ScopedParam output("AudioCaptureOutput", "0");
    ASSERT_TRUE(output.ok());
    for (int i = 0; i < 100 && source.live > 0; i++)
      loop.processEvents(100);
    EXPECT_EQ(source.live, 0);
    runFor(1000);
    // Three starts from construction and one restart per retryer.
    EXPECT_EQ(source.starts.size(), 6u);
    EXPECT_EQ(source.live, 3);
  }
}

TEST_F(RetryerTest, PauseOrResumeFailureDropsTheCapture) {
  struct Case {
    const char* what;
    bool failOnResume;
  };
  const Case cases[] = {{"resume", true}, {"pause", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The source is shared by both cases, so the starts of the first must not count in the second.
    source.starts.clear();
    aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
    // A retryer begins paused, so it has to be running before a pause can fail.
    if (!c.failOnResume) r.setPaused(false);
    source.throwOnPause = true;
    r.setPaused(!c.failOnResume);
    // Cleared after the one failing call, so the capture that replaces this one can be resumed.
    source.throwOnPause = false;
    EXPECT_EQ(source.live, 0);
    runFor(1000);
    if (c.failOnResume) {
      // Resuming: started again 500 ms later.
      EXPECT_EQ(source.starts.size(), 2u);
      EXPECT_EQ(source.live, 1);
    } else {
      // A failed pause drops the capture, but nothing is started until the owner wants sound
      // again.
      EXPECT_EQ(source.starts.size(), 1u);
      r.setPaused(false);
      runFor(1000);
      EXPECT_EQ(source.starts.size(), 2u);
    }
  }
  // One line for each of the two cases.
  EXPECT_EQ(countLines("Failed to pause/resume capture: device gone"), 2);
}

TEST_F(RetryerTest, DestroyedWhileARetryIsPending) {
  Start fail;
  fail.failure = "busy";
  source.script = {fail};
  {
    aud::AudioCaptureRetryer r(source, down, 20, 50, "s");
    r.setPaused(false);
    // Past the failed start at 500 ms, with the next retry due at 1500.
    runFor(600);
    // Leaves a notice waiting as well, so the retryer goes away with both a timer and a notice
    // outstanding.
    source.notifyCallbacks();
  }
  // No timer or kick of the retryer is left to fire.
  runFor(5000);
  loop.processEvents(0);
  // The constructor's start and the one at 500 ms, with none added after destruction.
  EXPECT_EQ(source.starts.size(), 2u);
}

}  // namespace
