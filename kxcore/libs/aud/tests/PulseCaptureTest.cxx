// The PulseAudio capture against a real daemon that the tests start
// themselves: formats, devices, the recorded tone, pausing, client
// properties, the blanked DISPLAY and a daemon that dies mid-capture.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "PulseDaemon.h"
#include "PulseTestSupport.h"
#include "Skip.h"
#include "TempDir.h"
#include "aud/unix/AudioCapturePulse.h"
#include "aud/unix/PulseApi.h"
#include "aud/unix/PulseContext.h"
#include "aud/unix/PulseMainloop.h"
#include "aud/unix/PulseStream.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace {

using pulsetest::LogCapture;
using pulsetest::PulseDaemon;
using pulsetest::Recorder;
using pulsetest::ScopedEnv;

const std::vector<std::string> kModules = {
    "module-null-sink sink_name=zsink rate=48000 format=s16le channels=2 "
    "channel_map=front-left,front-right sink_properties=device.description=ZelSink",
    "module-null-sink sink_name=zsink2 rate=48000 format=s16le channels=2",
    "module-null-source source_name=zsrc rate=48000 channels=2",
    "module-null-sink sink_name=f32 rate=44100 format=float32le channels=2",
    "module-null-sink sink_name=s24 rate=48000 format=s24le channels=2",
    "module-null-sink sink_name=s16be rate=32000 format=s16be channels=2",
    "module-null-sink sink_name=s32 rate=48000 format=s32le channels=2",
    "module-null-sink sink_name=mono rate=16000 format=s16le channels=1 channel_map=mono",
    "module-null-sink sink_name=surround rate=48000 format=s16le channels=6 "
    "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right",
    "module-null-sink sink_name=repeated rate=48000 format=s16le channels=4 "
    "channel_map=front-left,mono,front-left,front-center",
    "module-null-sink sink_name=wide rate=48000 format=s16le channels=16 "
    "channel_map=aux0,aux1,aux2,aux3,aux4,aux5,aux6,aux7,aux8,aux9,aux10,aux11,aux12,aux13,aux14,"
    "aux15",
};

// One daemon for the suite; tests that kill it start their own.
class PulseCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!os::hasAppName()) os::setAppName("zel_aud_tests");
    dir_ = new zeltest::TempDir("zel-pulse");
    daemon_ = new PulseDaemon(dir_->path());
    if (daemon_->start(kModules)) {
      daemon_->pactl("set-default-sink zsink");
      daemon_->pactl("set-default-source zsrc");
    }
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (!daemon_->skipReason.empty()) ZEL_SKIP_MISSING() << daemon_->skipReason;
    if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
    // The library's own defaults (uid -1) reach the test daemon.
    server_.emplace("PULSE_SERVER", daemon_->serverText().c_str());
    cookie_.emplace("PULSE_COOKIE", daemon_->cookiePath().c_str());
    home_.emplace("HOME", (daemon_->dir() + "/home").c_str());
  }

  static aud::PulseCaptureSettings settings(std::optional<std::string> device = std::nullopt,
                                            bool captureOutput = true) {
    aud::PulseCaptureSettings s;
    s.device = std::move(device);
    s.iconName = "zelserver48x48";
    s.captureOutput = captureOutput;
    return s;
  }

  std::unique_ptr<aud::AudioCapturePulse> start(const aud::PulseCaptureSettings& s, Recorder& rec,
                                                const char* streamName = "zel test stream") {
    return std::make_unique<aud::AudioCapturePulse>(s, rec, 10, 500, streamName);
  }

  io::FdSelectManager loop_{io::FdManager::current() != nullptr};
  std::optional<ScopedEnv> server_;
  std::optional<ScopedEnv> cookie_;
  std::optional<ScopedEnv> home_;
  static zeltest::TempDir* dir_;
  static PulseDaemon* daemon_;
};

zeltest::TempDir* PulseCapture::dir_ = nullptr;
PulseDaemon* PulseCapture::daemon_ = nullptr;

struct FormatCase {
  const char* sink;
  int rate;
  int channels;
  int depth;
  int coding;
  std::vector<int> positions;
};

TEST_F(PulseCapture, ReportsTheSourceFormatOnceAndStartsCorked) {
  const FormatCase cases[] = {
      {"zsink", 48000, 2, 16, aud::kIntLittleEndian, {aud::kFrontLeft, aud::kFrontRight}},
      {"f32", 44100, 2, 32, aud::kFloatNative, {aud::kFrontLeft, aud::kFrontRight}},
      {"s24", 48000, 2, 24, aud::kIntLittleEndian, {aud::kFrontLeft, aud::kFrontRight}},
      {"s16be", 32000, 2, 16, aud::kIntBigEndian, {aud::kFrontLeft, aud::kFrontRight}},
      // The server converts what has no capture format to 16-bit.
      {"s32", 48000, 2, 16, aud::kIntLittleEndian, {aud::kFrontLeft, aud::kFrontRight}},
      {"mono", 16000, 1, 16, aud::kIntLittleEndian, {aud::kFrontCentre}},
      {"surround",
       48000,
       6,
       16,
       aud::kIntLittleEndian,
       {aud::kFrontLeft, aud::kFrontRight, aud::kFrontCentre, aud::kNoPosition, aud::kRearLeft,
        aud::kRearRight}},
      // Positions the server repeats are the first channel's alone.
      {"repeated",
       48000,
       4,
       16,
       aud::kIntLittleEndian,
       {aud::kFrontLeft, aud::kFrontCentre, aud::kNoPosition, aud::kNoPosition}},
      // More channels than a format holds: the first 12 are recorded.
      {"wide", 48000, 12, 16, aud::kIntLittleEndian, std::vector<int>(12, aud::kNoPosition)},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.sink);
    Recorder rec;
    std::unique_ptr<aud::AudioCapturePulse> cap;
    try {
      cap = start(settings(c.sink), rec);
    } catch (plat::Exception& e) {
      FAIL() << e.type() << ": " << e.message();
    }
    ASSERT_EQ(rec.formats.size(), 1u);
    const aud::AudioFormat& f = rec.formats[0];
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.depth, c.depth);
    EXPECT_EQ(f.coding, c.coding);
    EXPECT_TRUE(f.isValid());
    for (int i = 0; i < aud::kMaxChannels; i++)
      EXPECT_EQ(int(f.positions[i]), i < int(c.positions.size()) ? c.positions[i] : 0) << i;
    // Corked from the start: nothing arrives until resumed.
    pulsetest::runLoopUntil(loop_, 150, [] { return false; });
    EXPECT_TRUE(rec.blocks.empty());
  }
}

struct DeviceCase {
  const char* name;
  std::optional<std::string> device;
  bool captureOutput;
  const char* recorded;  // the source name, or null when it must fail
  const char* failure;
};

TEST_F(PulseCapture, ChoosesTheDefaultOrTheNamedDevice) {
  const std::string sink2Index = [] {
    // The index of zsink2 as pactl lists it.
    std::string out = daemon_->pactl("list short sinks");
    size_t at = out.find("\tzsink2\t");
    size_t start = out.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return out.substr(start, at - start);
  }();
  const DeviceCase cases[] = {
      {"default sink's monitor", std::nullopt, true, "zsink.monitor", nullptr},
      {"empty device is the default", std::string(""), true, "zsink.monitor", nullptr},
      {"default source", std::nullopt, false, "zsrc", nullptr},
      {"named sink", std::string("zsink2"), true, "zsink2.monitor", nullptr},
      {"sink by index", sink2Index, true, "zsink2.monitor", nullptr},
      {"index with blanks and plus", " +" + sink2Index, true, "zsink2.monitor", nullptr},
      {"named source", std::string("zsrc"), false, "zsrc", nullptr},
      {"monitor named as a source", std::string("zsink2.monitor"), false, "zsink2.monitor",
       nullptr},
      {"missing sink", std::string("nosuch"), true, nullptr, "PulseAudio sink not found: nosuch"},
      {"missing source", std::string("nosuch"), false, nullptr,
       "PulseAudio source not found: nosuch"},
      {"index without a source", std::string("99"), false, nullptr,
       "PulseAudio source not found: 99"},
      {"a minus sign makes a name", std::string("-3"), false, nullptr,
       "PulseAudio source not found: -3"},
      {"trailing letters make a name", std::string("3a"), true, nullptr,
       "PulseAudio sink not found: 3a"},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log({"AudioCapturePulse"}, 30);
    Recorder rec;
    try {
      auto cap = start(settings(c.device, c.captureOutput), rec);
      ASSERT_NE(c.recorded, nullptr) << "started, expected " << c.failure;
      EXPECT_TRUE(log.contains(std::string("(") + c.recorded + ")")) << log.all();
      EXPECT_TRUE(log.contains("Format ")) << log.all();
    } catch (plat::Exception& e) {
      ASSERT_NE(c.failure, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.failure);
      EXPECT_STREQ(e.type(), "PulseException");
      EXPECT_TRUE(rec.formats.empty());
    }
  }
}

struct Signal {
  double rms = 0;
  double hz = 0;
  size_t samples = 0;
};

// Level and frequency of the loud part of a recording, its edges cut off.
// A loaded machine can starve the player, and the sink then fills the gap
// with silence: both figures are medians over short windows and periods, so
// a few gaps do not move them.
Signal analyse(const std::vector<int16_t>& left) {
  size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 2000)
    first++;
  size_t last = left.size();
  while (last > first && std::abs(left[last - 1]) < 2000)
    last--;
  Signal s;
  if (last - first < 9600) return s;
  first += 2400;
  last -= 2400;
  s.samples = last - first;

  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> levels;
  for (size_t w = first; w + 480 <= last; w += 480) {
    double sum = 0;
    for (size_t i = w; i < w + 480; i++) {
      const double v = left[i] / 32768.0;
      sum += v * v;
    }
    levels.push_back(std::sqrt(sum / 480));
  }
  std::vector<double> periods;
  size_t rising = 0;
  for (size_t i = first + 1; i < last; i++) {
    if (left[i - 1] < 0 && left[i] >= 0) {
      if (rising != 0) periods.push_back(double(i - rising));
      rising = i;
    }
  }
  if (levels.empty() || periods.empty()) return s;
  s.rms = median(levels);
  s.hz = 48000 / median(periods);
  return s;
}

TEST_F(PulseCapture, RecordsTheToneThatIsPlayed) {
  const std::string tone = dir_->path() + "/tone.raw";
  pulsetest::writeTone(tone, 1000, 0.5, 700);
  for (const char* coalesce : {"1", "0"}) {
    SCOPED_TRACE(std::string("_PulseCoalesce ") + coalesce);
    pulsetest::ScopedParam param("_PulseCoalesce", coalesce);
    Recorder rec;
    auto cap = start(settings(), rec);
    cap->setPaused(false);
    {
      pulsetest::Player player(*daemon_, "zsink", tone, 200);
      pulsetest::runLoopUntil(loop_, 5000, [&] { return analyse(rec.left).samples >= 14400; });
    }
    ASSERT_FALSE(rec.blocks.empty());
    EXPECT_EQ(rec.blocks[0].time, 0u);
    EXPECT_TRUE(rec.contiguous());
    Signal s = analyse(rec.left);
    ASSERT_GT(s.samples, 9600u);
    EXPECT_NEAR(s.rms, 0.5 / std::sqrt(2.0), 0.04);
    EXPECT_NEAR(s.hz, 1000, 20);
  }
}

// Runs the loop until no block has come for quietMs, at most about limitMs;
// false when blocks kept coming.
bool runUntilQuiet(io::FdSelectManager& loop, const Recorder& rec, int quietMs, int limitMs) {
  const int64_t deadline = plat::monoTime() + int64_t(limitMs) * 10000;
  for (;;) {
    const size_t before = rec.blocks.size();
    pulsetest::runLoopUntil(loop, quietMs, [] { return false; });
    if (rec.blocks.size() == before) return true;
    if (plat::monoTime() >= deadline) return false;
  }
}

TEST_F(PulseCapture, PausesAndResumesWithoutAGap) {
  const std::string tone = dir_->path() + "/pause.raw";
  pulsetest::writeTone(tone, 440, 0.3, 8000);
  pulsetest::Player player(*daemon_, "zsink2", tone);
  Recorder rec;
  auto cap = start(settings("zsink2"), rec);
  cap->setPaused(true);  // already paused: nothing to do
  cap->setPaused(false);
  cap->setPaused(false);
  ASSERT_TRUE(pulsetest::runLoopUntil(loop_, 4000, [&] { return rec.frames() >= 4800; }));

  cap->setPaused(true);
  // What the server sent before it took the cork still comes in: wait until
  // nothing has come for 300 ms (longer than the monitor's blocks are apart),
  // however long a loaded machine needs for it. The tone outlasts the wait.
  ASSERT_TRUE(runUntilQuiet(loop_, rec, 300, 3000)) << "data kept arriving while paused";
  const size_t pausedAt = rec.blocks.size();
  pulsetest::runLoopUntil(loop_, 300, [] { return false; });
  EXPECT_EQ(rec.blocks.size(), pausedAt) << "data arrived while paused";

  const int64_t before = rec.frames();
  cap->setPaused(false);
  ASSERT_TRUE(pulsetest::runLoopUntil(loop_, 2000, [&] { return rec.frames() >= before + 4800; }));
  // A pause is no discontinuity: the position counts delivered frames.
  EXPECT_TRUE(rec.contiguous());
  EXPECT_EQ(rec.failed, 0);
}

// A player whose file has played out is released without waiting for any
// other child of the test program (the suite's daemon, or a short-lived one).
TEST_F(PulseCapture, EndedPlayerReapsOnlyItself) {
  const std::string tone = dir_->path() + "/short.raw";
  pulsetest::writeTone(tone, 440, 0.3, 50);
  auto player = std::make_unique<pulsetest::Player>(*daemon_, "zsink2", tone);
  // Until the player has ended, left unreaped: its destructor is the first
  // to learn of it.
  siginfo_t ended = {};
  for (int i = 0; i < 1000 && ended.si_pid == 0; i++) {
    if (waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0) break;
    if (ended.si_pid == 0) usleep(10000);
  }
  ASSERT_NE(ended.si_pid, 0) << "the player did not end";
  // Another child that lives until the test closes its pipe, after the
  // player is gone (or, should the player wait for it, ends at the alarm).
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    close(hold[1]);
    alarm(10);
    char byte;
    while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(hold[0]);
  player.reset();
  close(hold[1]);
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, 0), other) << "the player reaped another child";
  EXPECT_TRUE(daemon_->running());
}

struct PassStats {
  int maxDeliveries = 0;  // in one pass of the event loop
  int maxFrames = 0;      // in one block
};

// Passes of the event loop with the library's fragments piling up in
// between.
PassStats slowPasses(io::FdSelectManager& loop, Recorder& rec, int passes) {
  PassStats stats;
  for (int i = 0; i < passes; i++) {
    usleep(40000);
    const size_t before = rec.blocks.size();
    loop.processEvents(0);
    stats.maxDeliveries = std::max(stats.maxDeliveries, int(rec.blocks.size() - before));
    for (size_t k = before; k < rec.blocks.size(); k++)
      stats.maxFrames = std::max(stats.maxFrames, rec.blocks[k].frames);
  }
  return stats;
}

TEST_F(PulseCapture, CoalescesTheFragmentsOfOnePass) {
  const std::string tone = dir_->path() + "/coalesce.raw";
  pulsetest::writeTone(tone, 440, 0.3, 6000);
  pulsetest::Player player(*daemon_, "zsink2", tone);
  ASSERT_TRUE(player.waitPlaying(*daemon_));
  PassStats apart;
  PassStats coalesced;
  for (bool coalesce : {false, true}) {
    SCOPED_TRACE(coalesce ? "coalesced" : "one by one");
    pulsetest::ScopedParam param("_PulseCoalesce", coalesce ? "1" : "0");
    Recorder rec;
    auto cap = start(settings("zsink2"), rec);
    cap->setPaused(false);
    ASSERT_TRUE(pulsetest::runLoopUntil(loop_, 4000, [&] { return rec.frames() >= 960; }));
    (coalesce ? coalesced : apart) = slowPasses(loop_, rec, 6);
    EXPECT_TRUE(rec.contiguous());
  }
  // One by one, a pass delivers each fragment; coalesced, one block per pass
  // holds them all.
  EXPECT_GT(apart.maxDeliveries, 1);
  EXPECT_EQ(coalesced.maxDeliveries, 1);
  EXPECT_GT(coalesced.maxFrames, apart.maxFrames);
}

// A property's value in pactl's long listing of the block that holds marker.
std::string propertyNear(const std::string& listing, const std::string& marker,
                         const std::string& key) {
  size_t at = listing.find(marker);
  if (at == std::string::npos) return "<no block>";
  size_t blockStart = listing.rfind("\n\n", at);
  blockStart = blockStart == std::string::npos ? 0 : blockStart;
  size_t blockEnd = listing.find("\n\n", at);
  const std::string block = listing.substr(blockStart, blockEnd - blockStart);
  size_t k = block.find(key + " = \"");
  if (k == std::string::npos) return "<absent>";
  k += key.size() + 4;
  return block.substr(k, block.find('"', k) - k);
}

TEST_F(PulseCapture, AnnouncesItsIconStreamNameAndRole) {
  Recorder rec;
  auto cap = start(settings(), rec, "Desktop audio for zel");
  const std::string clients = daemon_->pactl("list clients");
  EXPECT_EQ(propertyNear(clients, "zelserver48x48", "application.icon_name"), "zelserver48x48")
      << clients;
  EXPECT_NE(propertyNear(clients, "zelserver48x48", "application.version"), "<absent>");
  const std::string outputs = daemon_->pactl("list source-outputs");
  EXPECT_EQ(propertyNear(outputs, "Desktop audio for zel", "media.name"), "Desktop audio for zel")
      << outputs;
  EXPECT_EQ(propertyNear(outputs, "Desktop audio for zel", "media.role"), "video");
}

TEST_F(PulseCapture, BlanksDisplayWhileConnectingOnly) {
  ScopedEnv display("DISPLAY", ":77");
  for (bool blank : {false, true}) {
    SCOPED_TRACE(blank ? "blanked" : "kept");
    aud::PulseCaptureSettings s = settings();
    s.blankDisplay = blank;
    s.iconName = blank ? "zel-blanked" : "zel-kept";
    Recorder rec;
    auto cap = start(s, rec);
    EXPECT_STREQ(getenv("DISPLAY"), ":77");
    // The library tells the server the display it saw while connecting.
    const std::string clients = daemon_->pactl("list clients");
    const std::string seen = propertyNear(clients, s.iconName, "window.x11.display");
    if (blank)
      EXPECT_NE(seen, ":77") << clients;
    else
      EXPECT_EQ(seen, ":77") << clients;
  }
}

TEST_F(PulseCapture, ConnectsToTheUsersServerFoundFromTheSession) {
  // No server in the process environment: only the session's.
  ScopedEnv noServer("PULSE_SERVER", nullptr);
  ScopedEnv noCookie("PULSE_COOKIE", nullptr);
  LogCapture log({"AudioCapturePulse", "PulseApi"});
  aud::PulseCaptureSettings s = settings();
  s.uid = int(geteuid());
  s.environment = {{"XDG_RUNTIME_DIR", daemon_->runtimeDir()},
                   {"PULSE_COOKIE", daemon_->cookiePath()}};
  Recorder rec;
  auto cap = start(s, rec);
  EXPECT_EQ(rec.formats.size(), 1u);
  EXPECT_TRUE(log.contains("Found (XDG_RUNTIME_DIR) " + daemon_->runtimeDir() + "/pulse"))
      << log.all();
  EXPECT_TRUE(log.contains("User " + std::to_string(geteuid()) + ", connecting to '" +
                           daemon_->socketPath() + "' with cookie '" + daemon_->cookiePath() + "'"))
      << log.all();
  EXPECT_TRUE(log.contains("server " + daemon_->socketPath())) << log.all();
}

TEST_F(PulseCapture, UidMinusOneUsesTheLibraryDefaults) {
  LogCapture log({"AudioCapturePulse", "PulseApi"});
  Recorder rec;
  auto cap = start(settings(), rec);
  EXPECT_FALSE(log.contains("connecting to")) << log.all();
  EXPECT_TRUE(log.contains("server " + daemon_->serverText())) << log.all();
}

// Every step that waits for the server gives up after _PulseWaitTime.
TEST_F(PulseCapture, EveryWaitIsBoundedByTheWaitTime) {
  // Long enough for a loaded machine to connect and start the stream before
  // the freeze; the frozen step must end at the wait, not hang.
  pulsetest::ScopedParam wait("_PulseWaitTime", "1000");
  const std::string server = daemon_->serverText();
  const char* steps[] = {"server information", "sink information", "source information",
                         "stream start"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    aud::PulseMainloop ml;
    aud::PulseProplist props("zelserver48x48");
    auto context = aud::PulseContext::connect(ml, props, nullptr, server.c_str(),
                                              daemon_->cookiePath().c_str(), false);
    std::unique_ptr<aud::PulseStream> stream;
    pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 2};
    pa_channel_map map = {};
    map.channels = 2;
    map.map[0] = PA_CHANNEL_POSITION_FRONT_LEFT;
    map.map[1] = PA_CHANNEL_POSITION_FRONT_RIGHT;
    if (std::string(step) == "stream start") {
      stream = std::make_unique<aud::PulseStream>(*context, "bounded", spec, map, props);
      ASSERT_EQ(aud::pa_stream_connect_record(stream->get(), "zsink.monitor", nullptr,
                                              PA_STREAM_START_CORKED),
                0);
    }
    daemon_->freeze(true);
    const int64_t t0 = plat::monoTime();
    std::string failure;
    try {
      if (std::string(step) == "server information")
        context->getServerInfo();
      else if (std::string(step) == "sink information")
        context->getSinkInfo("zsink");
      else if (std::string(step) == "source information")
        context->getSourceInfo("zsrc");
      else
        stream->waitReady();
    } catch (plat::Exception& e) {
      failure = e.message();
    }
    const int64_t elapsedMs = (plat::monoTime() - t0) / 10000;
    daemon_->freeze(false);
    EXPECT_EQ(failure, "Timed out waiting for PulseAudio");
    EXPECT_GE(elapsedMs, 1000);
    EXPECT_LT(elapsedMs, 10000);
    // The abandoned operation is cancelled: nothing reaches freed memory
    // when the answer comes late.
    stream.reset();
    for (int i = 0; i < 5; i++)
      ml.iterate(20);
  }
}

// A daemon of its own, killed while the capture records.
TEST(PulseCaptureDaemonGone, TellsTheCallbackAndDoesNotCrash) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (!os::hasAppName()) os::setAppName("zel_aud_tests");
  zeltest::TempDir dir("zel-pulse-kill");
  PulseDaemon daemon(dir.path());
  if (!daemon.start({"module-null-sink sink_name=ksink rate=48000 channels=2"}))
    ZEL_SKIP_MISSING() << daemon.skipReason;
  ScopedEnv server("PULSE_SERVER", daemon.serverText().c_str());
  ScopedEnv cookie("PULSE_COOKIE", daemon.cookiePath().c_str());
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  Recorder rec;
  aud::PulseCaptureSettings s;
  s.iconName = "zelserver48x48";
  const std::string tone = dir.path() + "/kill.raw";
  pulsetest::writeTone(tone, 440, 0.3, 3000);
  pulsetest::Player player(daemon, "ksink", tone);
  ASSERT_TRUE(player.waitPlaying(daemon));
  auto cap = std::make_unique<aud::AudioCapturePulse>(s, rec, 10, 500, "gone");
  cap->setPaused(false);
  ASSERT_TRUE(pulsetest::runLoopUntil(loop, 4000, [&] { return rec.frames() >= 960; }));
  daemon.killNow();
  EXPECT_TRUE(pulsetest::runLoopUntil(loop, 2000, [&] { return rec.failed > 0; }));
  // Whatever the owner does next must be safe: pausing a dead stream fails
  // cleanly or not at all, and destruction releases everything.
  try {
    cap->setPaused(true);
  } catch (plat::Exception&) {
  }
  pulsetest::runLoopUntil(loop, 100, [] { return false; });
  cap.reset();
  pulsetest::runLoopUntil(loop, 50, [] { return false; });
}

}  // namespace

namespace {

// A server without devices has no default to record.
TEST(PulseCaptureNoDevice, NeedsADefaultDevice) {
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (!os::hasAppName()) os::setAppName("zel_aud_tests");
  zeltest::TempDir dir("zel-pulse-empty");
  PulseDaemon daemon(dir.path());
  if (!daemon.start({})) ZEL_SKIP_MISSING() << daemon.skipReason;
  ScopedEnv server("PULSE_SERVER", daemon.serverText().c_str());
  ScopedEnv cookie("PULSE_COOKIE", daemon.cookiePath().c_str());
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  for (bool captureOutput : {true, false}) {
    SCOPED_TRACE(captureOutput ? "output" : "input");
    aud::PulseCaptureSettings s;
    s.captureOutput = captureOutput;
    Recorder rec;
    try {
      aud::AudioCapturePulse cap(s, rec, 10, 500, "none");
      ADD_FAILURE() << "started";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "No default PulseAudio device");
      EXPECT_STREQ(e.type(), "");
    }
    EXPECT_TRUE(rec.formats.empty());
  }
}

}  // namespace
