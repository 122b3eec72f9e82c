// The capture retryer over the server's PulseAudio source and a real daemon:
// the capture comes back by itself when the daemon returns after a crash.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PulseDaemon.h"
#include "PulseTestSupport.h"
#include "Skip.h"
#include "TempDir.h"
#include "aud/AudioCaptureRetryer.h"
#include "aud/AudioSource.h"
#include "aud/unix/PulseApi.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"

namespace {

using pulsetest::PulseDaemon;
using pulsetest::Recorder;
using pulsetest::ScopedEnv;

TEST(PulseRetryer, CaptureReturnsWithTheDaemon) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (!os::hasAppName()) os::setAppName("zel_aud_tests");
  zeltest::TempDir dir("zel-pulse-retry");
  const std::vector<std::string> modules = {
      "module-null-sink sink_name=rsink rate=48000 format=s16le channels=2"};
  auto daemon = std::make_unique<PulseDaemon>(dir.path());
  if (!daemon->start(modules)) ZEL_SKIP_MISSING() << daemon->skipReason;
  ScopedEnv server("PULSE_SERVER", daemon->serverText().c_str());
  ScopedEnv cookie("PULSE_COOKIE", daemon->cookiePath().c_str());
  ScopedEnv home("HOME", (dir.path() + "/home").c_str());
  const std::string tone = dir.path() + "/retry.raw";
  pulsetest::writeTone(tone, 440, 0.3, 6000);

  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  pulsetest::LogCapture log({"AudioCaptureRetryer", "AudioCapturePulse"});
  aud::AudioSourcePulse source("zelserver48x48", false);
  Recorder rec;
  {
    auto player = std::make_unique<pulsetest::Player>(*daemon, "rsink", tone);
    ASSERT_TRUE(player->waitPlaying(*daemon));
    aud::AudioCaptureRetryer retryer(source, rec, 10, 500, "retried");
    ASSERT_EQ(rec.formats.size(), 1u);
    EXPECT_EQ(rec.formats[0].depth, 16);
    EXPECT_EQ(rec.formats[0].coding, aud::kIntLittleEndian);
    // The owner resumes once it has the format.
    retryer.setPaused(false);
    ASSERT_TRUE(pulsetest::runLoopUntil(loop, 4000, [&] { return rec.frames() >= 4800; }));

    daemon->killNow();
    player.reset();
    ASSERT_TRUE(pulsetest::runLoopUntil(loop, 2000, [&] { return !retryer.capturing(); }));
    daemon = std::make_unique<PulseDaemon>(dir.path());
    ASSERT_TRUE(daemon->start(modules)) << daemon->skipReason;
    player = std::make_unique<pulsetest::Player>(*daemon, "rsink", tone);
    ASSERT_TRUE(player->waitPlaying(*daemon));
    const int64_t before = rec.frames();
    // The same format again: the retryer goes on without its owner.
    EXPECT_TRUE(pulsetest::runLoopUntil(loop, 6000, [&] { return rec.frames() >= before + 4800; }))
        << log.all();
    EXPECT_EQ(rec.formats.size(), 2u);
    EXPECT_TRUE(log.contains("Restarting")) << log.all();
  }
}

}  // namespace
