// The threaded audio packetizer over the server's PulseAudio source and a
// real daemon: a tone played into the daemon's sink comes out of the
// packets, Opus and L16, at its frequency and level.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PulseDaemon.h"
#include "Skip.h"
#include "TempDir.h"
#include "ToneCheck.h"
#include "aud/AudioSource.h"
#include "aud/unix/PulseApi.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/AudioPacketizerThreaded.h"
#include "rtpenc/AudioEncoderOpus.h"
#include "rtpenc/AudioEncoderPcm.h"

namespace {

// Copies the bytes of each packet, so they can be decoded and checked after the list handed to the
// callback is gone.
struct Collector : rtp::AudioPacketizer::Callback {
  void formatChanged() override {}
  int packetsReady(rtp::RtpPacketList& list) override {
    for (const rtp::RtpPacket& p : list)
      packets.emplace_back(reinterpret_cast<const char*>(p.data()), size_t(p.length()));
    return int(list.size());
  }
  void packetizerFailed(const char* message) override { failures.push_back(message); }
  std::vector<std::string> packets;
  std::vector<std::string> failures;
};

// The server's encoders in the registry for a scope.
struct ScopedServerEncoders {
  ScopedServerEncoders() {
    mgr.registerFactory(&rtp::AudioEncoderFactoryOpus::instance(), true);
    mgr.registerFactory(&rtp::AudioEncoderFactoryPcm::l16(), true);
  }
  // The registry is process-wide, so these encoders have to leave it again for the sake of other
  // tests in the same program.
  ~ScopedServerEncoders() {
    mgr.registerFactory(&rtp::AudioEncoderFactoryOpus::instance(), false);
    mgr.registerFactory(&rtp::AudioEncoderFactoryPcm::l16(), false);
  }
  // Although declared last, this reference is bound by its initialiser before the constructor body
  // uses it.
  rtp::AudioEncoderMgr& mgr = rtp::AudioEncoderMgr::instance();
};

TEST(AudioPacketizerPulse, ToneKeepsItsFrequencyAndLevel) {
  // A machine without the library or a working daemon skips the test instead of failing it.
  if (!aud::pulseAvailable()) ZEL_SKIP_MISSING() << "libpulse.so.0 is not installed";
  if (!os::hasAppName()) os::setAppName("zel_rtp_tests");
  zeltest::TempDir dir("zel-rtp-pulse");
  pulsetest::PulseDaemon daemon(dir.path());
  if (!daemon.start({"module-null-sink sink_name=tsink rate=48000 format=s16le channels=2"}))
    ZEL_SKIP_MISSING() << daemon.skipReason;
  // The client library reads these when it connects, so they have to be set before the player and
  // the source exist; otherwise it could reach the user's own daemon.
  pulsetest::ScopedEnv server("PULSE_SERVER", daemon.serverText().c_str());
  pulsetest::ScopedEnv cookie("PULSE_COOKIE", daemon.cookiePath().c_str());
  pulsetest::ScopedEnv home("HOME", (dir.path() + "/home").c_str());
  const std::string tone = dir.path() + "/tone.raw";
  pulsetest::writeTone(tone, 440, 0.3, 15000);
  // A longer player latency keeps a loaded machine from leaving gaps.
  pulsetest::Player player(daemon, "tsink", tone, 100);
  // Capturing before the tone plays would record silence and spoil the level measured below.
  ASSERT_TRUE(player.waitPlaying(daemon));

  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  ScopedServerEncoders encoders;
  struct Case {
    const char* what;
    rtp::MediaFormat format;
  };
  const Case cases[] = {
      {"opus", {111, 48000, "opus", "2", "stereo=1;useinbandfec=1;usedtx=1"}},
      {"L16", {96, 48000, "L16", "2", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The packetizer holds references to source and out, so it is declared after them and
    // destroyed first.
    aud::AudioSourcePulse source("zeltest", false);
    Collector out;
    rtp::AudioPacketizerThreaded p(out, source, 1188, "192.0.2.7");
    // The format and SSRC are set before capture resumes, because blocks captured without an SSRC
    // are dropped.
    p.setMediaFormat(c.format);
    p.updateDesc(4242);
    p.pauseCapture(false);
    std::vector<float> samples;
    // The packets reach the collector only while this loop runs. Each poll decodes everything from
    // the first packet again, since an Opus decoder carries state from one packet to the next.
    ASSERT_TRUE(pulsetest::runLoopUntil(loop, 10000, [&] {
      std::vector<std::string> payloads;
      for (const std::string& pk : out.packets)
        payloads.push_back(audtest::payloadOf(pk));
      samples = c.format.encodingName == "opus" ? audtest::decodeOpus(payloads)
                                                : audtest::decodeL16(payloads, 2);
      // That is 72000 samples, or 1.5 seconds at 48000 Hz, which leaves 62400 to measure after the
      // 9600 skipped below.
      return samples.size() >= 48000 * 3 / 2;
    })) << samples.size() << " samples";
    EXPECT_TRUE(out.failures.empty());
    // The top bit of the second RTP byte is the marker; the lower seven are the payload type, 111
    // or 96 here.
    for (const std::string& pk : out.packets)
      EXPECT_EQ(int(uint8_t(pk[1]) & 0x7f), c.format.payloadType);
    // Past the fade-in and the encoder's start.
    audtest::Tone t = audtest::measureTone(samples, 48000, 9600);
    // Two percent allows 431.2 to 448.8 Hz.
    EXPECT_NEAR(t.hz, 440, 440 * 0.02);
    // A sine's RMS is its peak divided by the square root of two, so 0.3 gives about 0.212, and
    // the 20 percent margin accepts roughly 0.170 to 0.255.
    EXPECT_NEAR(t.rms, 0.3 / std::sqrt(2.0), 0.3 / std::sqrt(2.0) * 0.2);
  }
}

}  // namespace
