// The audio packetizers over a scripted source and test encoders: the RTP
// header of every packet, the fade-in, format changes, the bound on packets
// waiting between the threads, a packet too big to queue, and the worker
// thread's life.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "PulseDaemon.h"
#include "io/FdSelectManager.h"
#include "plat/Time.h"
#include "rtp/AudioPacketizerImpl.h"
#include "rtp/AudioPacketizerThreaded.h"

namespace {

using audtest::headerOf;
using audtest::ScriptedSource;
using pulsetest::runLoopUntil;

struct Owner : rtp::AudioPacketizer::Callback {
  void formatChanged() override { formatChanges++; }
  int packetsReady(rtp::RtpPacketList& list) override {
    deliveries++;
    packets.insert(packets.end(), list.begin(), list.end());
    return int(list.size());
  }
  void packetizerFailed(const char* message) override { failures.push_back(message); }

  int formatChanges = 0;
  int deliveries = 0;
  std::vector<rtp::RtpPacket> packets;
  std::vector<std::string> failures;
};

const rtp::MediaFormat kTestFormat{97, 48000, "X-TEST", "2", {}};
const rtp::MediaFormat kBigFormat{98, 48000, "X-BIG", "2", {}};


struct ImplFixture {
  io::FdSelectManager loop{io::FdManager::current() != nullptr};
  audtest::ScopedTestEncoders encoders;
  ScriptedSource source;
  Owner owner;
  rtp::AudioPacketizerImpl packetizer{owner, source, 1188, "192.0.2.7"};

  audtest::ScriptedCapture& capture() { return *source.capture.load(); }
  void start(const rtp::MediaFormat& format, uint32_t ssrc) {
    packetizer.setMediaFormat(format);
    packetizer.updateDesc(ssrc);
    packetizer.pauseCapture(false);
  }
};

TEST(AudioPacketizerImpl, PacketsCarryTheHeaderFromSequenceZero) {
  ImplFixture f;
  EXPECT_EQ(f.owner.formatChanges, 1);
  EXPECT_EQ(f.packetizer.getFormat(), audtest::stereo48k());
  EXPECT_EQ(f.source.lastStreamName, "Remote capture for 192.0.2.7");
  f.packetizer.setMediaFormat(kTestFormat);
  f.packetizer.pauseCapture(false);
  // No SSRC yet: captured and dropped.
  f.capture().deliver(480);
  f.capture().deliver(480);
  EXPECT_TRUE(f.owner.packets.empty());
  f.packetizer.updateDesc(0x01020304);
  for (int i = 0; i < 4; i++)
    f.capture().deliver(480);
  ASSERT_EQ(f.owner.packets.size(), 4u);
  EXPECT_EQ(f.owner.deliveries, 4);  // one batch per block
  const uint32_t firstTs = headerOf(f.owner.packets[0].data()).timestamp;
  for (size_t i = 0; i < f.owner.packets.size(); i++) {
    SCOPED_TRACE(i);
    const rtp::RtpPacket& p = f.owner.packets[i];
    ASSERT_EQ(p.length(), 12 + 4 + 4);
    EXPECT_EQ(p.data()[0], 0x80);
    audtest::RtpHeader h = headerOf(p.data());
    EXPECT_EQ(p.seq, i);
    EXPECT_EQ(h.seq, i);
    EXPECT_EQ(h.payloadType, 97);
    EXPECT_EQ(h.ssrc, 0x01020304u);
    // Capture time at the capture rate, less one random offset.
    EXPECT_EQ(h.timestamp - firstTs, 480u * i);
  }
}

TEST(AudioPacketizerImpl, SequenceNumbersWrapAt65536) {
  ImplFixture f;
  f.start(kTestFormat, 7);
  for (int i = 0; i < 65538; i++)
    f.capture().deliver(1);
  ASSERT_EQ(f.owner.packets.size(), 65538u);
  EXPECT_EQ(headerOf(f.owner.packets[65535].data()).seq, 65535);
  EXPECT_EQ(headerOf(f.owner.packets[65536].data()).seq, 0);
  EXPECT_EQ(f.owner.packets[65536].seq, 65536u);
}

TEST(AudioPacketizerImpl, FirstBlockAfterStartAndResumeFadesIn) {
  ImplFixture f;
  f.start(kTestFormat, 7);
  const float level = float(f.source.level) / 32768.0f;
  struct Step {
    const char* what;
    bool resumeFirst;
    bool fadedIn;
  };
  const Step steps[] = {
      {"first block", false, true},
      {"next block", false, false},
      {"after a resume", true, true},
      {"after that", false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.resumeFirst) {
      f.packetizer.pauseCapture(true);
      f.packetizer.pauseCapture(false);
    }
    f.capture().deliver(480);
    audtest::EncoderLog& log = audtest::encoderLog();
    plat::MutexLocker lock(log.mutex);
    ASSERT_FALSE(log.firstSamples.empty());
    if (s.fadedIn) {
      EXPECT_LT(log.firstSamples.back(), level / 10);
    } else {
      EXPECT_NEAR(log.firstSamples.back(), level, 0.001);
    }
    EXPECT_NEAR(log.lastSamples.back(), level, level / 10);
  }
}

TEST(AudioPacketizerImpl, NewFormatsRemakeTheEncoder) {
  ImplFixture f;
  f.start(kTestFormat, 7);
  aud::AudioFormat mono = audtest::stereo48k();
  mono.sampleRate = 44100;
  mono.setStandardLayout(1);
  struct Step {
    const char* what;
    bool captureFormat;  // else the media format, the same again
    aud::AudioFormat format;
    int formatChanges;
    int encoders;
  };
  const Step steps[] = {
      {"first block", false, {}, 1, 1},
      {"capture format changes", true, mono, 2, 2},
      {"the same capture format", true, mono, 2, 2},
      {"the same media format again", false, {}, 2, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.captureFormat) {
      f.capture().reportFormat(s.format);
      EXPECT_EQ(f.packetizer.getFormat(), s.format);
    } else if (s.formatChanges > 1) {
      f.packetizer.setMediaFormat(kTestFormat);
    }
    f.capture().deliver(100);
    EXPECT_EQ(f.owner.formatChanges, s.formatChanges);
    plat::MutexLocker lock(audtest::encoderLog().mutex);
    EXPECT_EQ(audtest::encoderLog().created, s.encoders);
  }
  // The timestamps follow the capture position across the new encoders.
  ASSERT_EQ(f.owner.packets.size(), 4u);
  for (size_t i = 1; i < 4; i++)
    EXPECT_EQ(headerOf(f.owner.packets[i].data()).timestamp -
                  headerOf(f.owner.packets[i - 1].data()).timestamp,
              100u);
}

// A payload no 1500-byte packet holds is our encoder's fault, never the
// viewer's: the connection's audio ends, the process and the thread go on.
TEST(AudioPacketizer, PacketTooBigToQueueEndsTheAudio) {
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "this thread");
    io::FdSelectManager loop(io::FdManager::current() != nullptr);
    audtest::ScopedTestEncoders encoders;
    audtest::LockedLog log({"AudioPacketizerImpl"});
    ScriptedSource source(audtest::stereo48k(), threaded ? 5 : 0);
    Owner owner;
    std::unique_ptr<rtp::AudioPacketizer> p;
    if (threaded)
      p = std::make_unique<rtp::AudioPacketizerThreaded>(owner, source, 1188, "peer");
    else
      p = std::make_unique<rtp::AudioPacketizerImpl>(owner, source, 1188, "peer");
    p->setMediaFormat(kBigFormat);
    p->updateDesc(7);
    p->pauseCapture(false);
    if (!threaded) source.capture.load()->deliver(480);
    ASSERT_TRUE(runLoopUntil(loop, 5000, [&] { return !owner.failures.empty(); }));
    EXPECT_NE(owner.failures[0].find("full"), std::string::npos) << owner.failures[0];
    EXPECT_EQ(log.count("Error queueing packet"), 1) << log.all();
    // Resuming does not bring it back.
    p->pauseCapture(false);
    if (!threaded) source.capture.load()->deliver(480);
    runLoopUntil(loop, 100, [] { return false; });
    EXPECT_TRUE(owner.packets.empty());
    EXPECT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(log.count("Error queueing packet"), 1);
  }
}

TEST(AudioPacketizerThreaded, WorkerThreadCarriesThePipeline) {
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  audtest::ScopedTestEncoders encoders;
  aud::AudioFormat mono = audtest::stereo48k();
  mono.sampleRate = 44100;
  mono.setStandardLayout(1);
  ScriptedSource source(mono, 5, 220);
  Owner owner;
  {
    rtp::AudioPacketizerThreaded p(owner, source, 1188, "peer");
    // The thread's capture format is here before the constructor returns.
    EXPECT_EQ(owner.formatChanges, 1);
    EXPECT_EQ(p.getFormat(), mono);
    EXPECT_EQ(source.live.load(), 1);
    p.setMediaFormat(kTestFormat);
    p.updateDesc(99);
    p.setLossRate(0.25f);
    p.pauseCapture(false);
    ASSERT_TRUE(runLoopUntil(loop, 5000, [&] { return owner.packets.size() >= 20; }));
    for (size_t i = 0; i < owner.packets.size(); i++) {
      audtest::RtpHeader h = headerOf(owner.packets[i].data());
      EXPECT_EQ(h.seq, i);
      EXPECT_EQ(h.ssrc, 99u);
    }
    {
      plat::MutexLocker lock(audtest::encoderLog().mutex);
      EXPECT_EQ(audtest::encoderLog().lossRates.back(), 0.25f);
    }
    // Paused: the packets stop once the thread has the message.
    p.pauseCapture(true);
    size_t paused = owner.packets.size();
    bool stopped = false;
    for (int i = 0; i < 25 && !stopped; i++) {
      runLoopUntil(loop, 200, [] { return false; });
      stopped = owner.packets.size() == paused;
      paused = owner.packets.size();
    }
    EXPECT_TRUE(stopped);
    p.pauseCapture(false);
    ASSERT_TRUE(runLoopUntil(loop, 5000, [&] { return owner.packets.size() >= paused + 5; }));
    EXPECT_FALSE(p.threadDied());
  }
  // Destroyed while capturing: the thread ended and took its capture.
  EXPECT_EQ(source.live.load(), 0);
}

// An owner that does not take its packets (its thread is busy elsewhere)
// finds the newest ones waiting, no more than the bound, the oldest
// dropped and the drop logged once.
TEST(AudioPacketizerThreaded, WaitingPacketsAreBoundedOldestDropped) {
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  audtest::ScopedTestEncoders encoders;
  audtest::LockedLog log({"AudioPacketizerThreaded"});
  ScriptedSource source(audtest::stereo48k(), 1, 48);
  Owner owner;
  rtp::AudioPacketizerThreaded p(owner, source, 1188, "peer");
  p.setMediaFormat(kTestFormat);
  p.updateDesc(7);
  p.pauseCapture(false);
  const size_t bound = rtp::AudioPacketizer::kMaxPendingPackets;
  // The owner's loop does not run meanwhile.
  const int64_t deadline = plat::monoTime() + 20 * 10000000LL;
  while (p.droppedPackets() < bound && plat::monoTime() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.pauseCapture(true);
  ASSERT_GE(p.droppedPackets(), bound);
  ASSERT_TRUE(runLoopUntil(loop, 5000, [&] { return !owner.packets.empty(); }));
  runLoopUntil(loop, 100, [] { return false; });
  ASSERT_GE(owner.packets.size(), bound);
  // The first batch is the newest packets of the wait, in order.
  EXPECT_EQ(owner.deliveries >= 1, true);
  EXPECT_GE(owner.packets[0].seq, bound);
  for (size_t i = 1; i < bound; i++)
    ASSERT_EQ(owner.packets[i].seq, owner.packets[i - 1].seq + 1) << i;
  EXPECT_EQ(log.count("dropping the oldest"), 1) << log.all();
}

}  // namespace
