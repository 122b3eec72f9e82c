// The audio sender on a real track whose host keeps what is sent: the
// packetizer kind it picks, format choice and renegotiation, pause and
// resume, loss reports reaching the encoder, send errors, the payload
// limit and a packet too big to queue.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "io/FdSelectManager.h"
#include "plat/TimerClock.h"
#include "rtp/AudioSender.h"
#include "rtp/RtcpReader.h"
#include "rtpenc/AudioEncoderPcm.h"

namespace {

using audtest::headerOf;
using audtest::ScriptedSource;

// The clock rate equals the scripted capture's sample rate, so TestEncoderFactory::match calls it
// a good match and a fixture built with the default offer causes no request for another
// negotiation.
const rtp::MediaFormat kTest48k{111, 48000, "X-TEST", "2", {}};

// A track of a host of its own with a sender whose packetizer works on this
// thread, negotiated with the viewer's formats.
struct SenderFixture {
  // Requests made while the sender is attached are cleared, so host.negotiations holds what the
  // offer and later steps cause. An empty list skips the offer, which lets a test change the host
  // first or negotiate by an answer.
  explicit SenderFixture(std::vector<rtp::MediaFormat> offered = {kTest48k}) {
    track.setSender(std::make_unique<rtp::AudioSender>(&track, &source));
    host.negotiations.clear();
    if (!offered.empty()) audtest::offerTo(track, offered);
  }
  rtp::AudioSender& sender() { return *static_cast<rtp::AudioSender*>(track.sender()); }
  // Dereferences the source's newest capture, which is null before the sender has created one and
  // after that capture is destroyed, so call it only while the sender lives.
  audtest::ScriptedCapture& capture() { return *source.capture.load(); }
  std::vector<std::string> sent() { return audtest::rtpOnly(host.endpoint.sent); }
  void pauseResume(uint8_t type, uint16_t id) {
    rtp::RtcpReader::Packet p;
    p.packetType = 205;
    p.senderSsrc = 2222;
    p.targetSsrc = track.ssrc();
    p.pauseResume = type;
    p.pauseId = id;
    track.handlePauseResume(p);
  }

  // Declaration order matters from here on: the track comes last and so is destroyed first, taking
  // its sender and capture with it while the source, host and encoder factories they refer to
  // still exist. The loop is built first and goes last.
  io::FdSelectManager loop{io::FdManager::current() != nullptr};
  zeltest::ScopedParam kind{"_AudioPacketizerType", "Impl"};
  audtest::ScopedTestEncoders encoders;
  ScriptedSource source;
  audtest::TestHost host;
  rtp::Track track{&host, rtp::Track::kindAudio, "RTP/AVPF"};
};

TEST(AudioSender, PacketizerKindFollowsTheParameters) {
  io::FdSelectManager loop(io::FdManager::current() != nullptr);
  ScriptedSource source;
  audtest::TestHost host;
  struct Case {
    const char* type;
    const char* max;
    bool first, second, afterFirstWent;
  };
  const Case cases[] = {
      {"Threaded", "1", true, false, true},
      {"tHREADED", "2", true, true, true},
      {"Impl", "1", false, false, false},
      {"Threaded", "0", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " max " + c.max);
    zeltest::ScopedParam type("_AudioPacketizerType", c.type);
    zeltest::ScopedParam max("_AudioPacketizerThreadsMax", c.max);
    rtp::Track t1(&host, rtp::Track::kindAudio, "RTP/AVPF");
    rtp::Track t2(&host, rtp::Track::kindAudio, "RTP/AVPF");
    rtp::Track t3(&host, rtp::Track::kindAudio, "RTP/AVPF");
    // Both senders live at once and compete for the thread limit: with a maximum of 1 the first is
    // threaded and the second is not. The type is matched without regard to case, as the tHREADED
    // row shows.
    auto first = std::make_unique<rtp::AudioSender>(&t1, &source);
    auto second = std::make_unique<rtp::AudioSender>(&t2, &source);
    EXPECT_EQ(first->threaded(), c.first);
    EXPECT_EQ(second->threaded(), c.second);
    // Destroying a threaded sender gives its place back, so with a maximum of 1 the third becomes
    // threaded although the second was refused.
    first.reset();
    auto third = std::make_unique<rtp::AudioSender>(&t3, &source);
    EXPECT_EQ(third->threaded(), c.afterFirstWent);
    EXPECT_TRUE(third->packetizer()->getFormat().isValid());
  }
  EXPECT_EQ(rtp::AudioSender::threadedCount(), 0);
}

TEST(AudioSender, NegotiatedFormatStartsTheCapture) {
  struct Case {
    const char* what;
    int clockRate;
    bool offerRequested;
  };
  const Case cases[] = {
      {"suits the capture", 48000, false},
      // Taken, converted to, and a better one offered.
      {"does not suit it", 22050, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plattest::LogCapture log({"AudioSender"});
    SenderFixture f(std::vector<rtp::MediaFormat>{{100, c.clockRate, "X-TEST", "2", {}}});
    // A poor match gives exactly one request, with offerRequired true; a good match gives none.
    // The vector is built with one or zero true entries accordingly.
    EXPECT_EQ(f.host.negotiations, std::vector<bool>(c.offerRequested ? 1 : 0, true));
    EXPECT_EQ(log.contains("No media format with good match"), c.offerRequested) << log.all();
    ASSERT_TRUE(f.sender().sending());
    EXPECT_EQ(f.sender().format().clockRate, c.clockRate);
    EXPECT_FALSE(f.capture().paused());
    for (int i = 0; i < 3; i++)
      f.capture().deliver(480);
    std::vector<std::string> sent = f.sent();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); i++) {
      audtest::RtpHeader h = headerOf(reinterpret_cast<const uint8_t*>(sent[i].data()));
      EXPECT_EQ(h.ssrc, f.track.ssrc());
      EXPECT_EQ(h.payloadType, f.track.formats().front().payloadType);
      EXPECT_EQ(h.seq, i);
    }
    int rate = 0;
    uint32_t packets = 0, octets = 0;
    EXPECT_TRUE(f.sender().senderInfo(rate, packets, octets));
    EXPECT_EQ(rate, c.clockRate);
    EXPECT_EQ(packets, 3u);
    EXPECT_EQ(octets, uint32_t(sent[0].size() * 3));
  }
}

// Audio has nothing in flight: a PAUSE completes at once with the last
// sequence number sent, and what the capture still delivers is dropped.
TEST(AudioSender, PauseCompletesAtOnceWithTheLastSequenceSent) {
  for (int before : {0, 3}) {
    SCOPED_TRACE(before);
    SenderFixture f;
    for (int i = 0; i < before; i++)
      f.capture().deliver(480);
    const uint16_t id = f.track.pauseId();
    f.pauseResume(rtp::RtcpReader::PAUSE, id);
    EXPECT_EQ(f.track.pauseState(), rtp::Track::paused);
    // Sequence numbers start at 0, so three packets end at 2. With nothing sent the value is
    // 0xFFFFFFFF, the 32-bit form of -1.
    EXPECT_EQ(f.track.pausedSeq(), before ? uint32_t(before - 1) : 0xFFFFFFFFu);
    EXPECT_FALSE(f.sender().sending());
    EXPECT_TRUE(f.capture().paused());
    // ScriptedCapture::deliver does not look at its paused flag, so this block does reach the
    // sender, which has to drop it.
    f.capture().deliver(480);
    EXPECT_EQ(f.sent().size(), size_t(before));

    f.pauseResume(rtp::RtcpReader::RESUME, f.track.pauseId());
    EXPECT_EQ(f.track.pauseState(), rtp::Track::playing);
    EXPECT_TRUE(f.sender().sending());
    EXPECT_FALSE(f.capture().paused());
    f.capture().deliver(480);
    // One more than before the pause: the block dropped meanwhile is not kept and sent after the
    // resume.
    ASSERT_EQ(f.sent().size(), size_t(before + 1));
  }
}

TEST(AudioSender, LossReachesTheEncoderAfterEnoughPacketsAndTime) {
  zeltest::ScopedFakeClock clock;
  SenderFixture f;
  f.capture().deliver(480);  // makes the encoder
  audtest::encoderLog().clear();
  const int64_t start = plat::TimerClock::mono();
  struct Ack {
    const char* what;
    int64_t atMs;
    uint32_t highestSeq;
    int32_t cumulativeLost;
    float reported;  // < 0: nothing reported
  };
  // A report needs both enough packets and enough time since the last one, and only a report moves
  // the baseline. At 12 s the loss went from 12 to 2, a negative difference reported as 0. The row
  // at 18 s reports nothing, so the last one is measured from sequence 400 and 2 lost: 65700 - 400
  // = 65300 packets and 40 - 2 = 38 lost.
  const Ack acks[] = {
      {"51 packets", 1000, 50, 0, -1},
      {"121 packets, 6 s", 6000, 120, 12, 12.0f / 121},
      {"180 more, 2 s later", 8000, 300, 12, -1},
      {"loss fell", 12000, 400, 2, 0},
      {"only 100 more", 18000, 500, 30, -1},
      {"past 16 bits", 24000, 65700, 40, 38.0f / 65300},
  };
  size_t reports = 0;
  for (const Ack& a : acks) {
    SCOPED_TRACE(a.what);
    // The clock counts in units of 100 ns, so a millisecond is 10000 of them.
    f.sender().ack(start + a.atMs * 10000, 0, a.highestSeq, a.cumulativeLost);
    // Taken after ack() has returned, because setLossRate locks the same mutex, on this thread
    // with the Impl packetizer, and released at the end of each turn.
    plat::MutexLocker lock(audtest::encoderLog().mutex);
    const std::vector<float>& got = audtest::encoderLog().lossRates;
    if (a.reported < 0) {
      EXPECT_EQ(got.size(), reports);
      continue;
    }
    ASSERT_EQ(got.size(), ++reports);
    EXPECT_FLOAT_EQ(got.back(), a.reported);
  }
}

TEST(AudioSender, SendErrorsAreLoggedOncePerText) {
  plattest::LogCapture log({"AudioSender"});
  SenderFixture f;
  struct Step {
    const char* failure;
    int logged;
    size_t sent;
  };
  // The repeated boom adds no line, the new text bang adds one, and the empty text lets the send
  // succeed. The errors do not end the audio: both later blocks go out.
  const Step steps[] = {{"boom", 1, 0}, {"boom", 1, 0}, {"bang", 2, 0}, {"", 2, 1}, {"", 2, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.failure);
    f.host.endpoint.failure = s.failure;
    f.capture().deliver(480);
    int logged = 0;
    for (const std::string& t : log.texts)
      if (t.rfind("Error sending RTP packet: ", 0) == 0) logged++;
    EXPECT_EQ(logged, s.logged) << log.all();
    EXPECT_EQ(f.sent().size(), s.sent);
  }
  int rate = 0;
  uint32_t packets = 0, octets = 0;
  f.sender().senderInfo(rate, packets, octets);
  EXPECT_EQ(packets, 2u);
  // All five attempts count here, while senderInfo above counts the two packets that went out.
  EXPECT_EQ(f.sender().packetsSent(), 5u);
}

// A path that allows more than a 1500-byte packet still gets packets that
// fit one; passing the path's figure on would make every L16 payload too
// big to queue.
TEST(AudioSender, PayloadsFitAPacketWhateverThePathAllows) {
  rtp::AudioEncoderMgr::instance().registerFactory(&rtp::AudioEncoderFactoryPcm::l16(), true);
  {
    SenderFixture f(std::vector<rtp::MediaFormat>{});
    // Set before the offer is made, so that the format is negotiated with the large datagram size
    // already in place.
    f.host.datagramSize = 9000;
    audtest::offerTo(f.track, {{96, 48000, "L16", "2", {}}});
    ASSERT_TRUE(f.sender().sending());
    f.capture().deliver(4800);
    f.capture().deliver(4800);
    EXPECT_FALSE(f.sender().ended());
    std::vector<std::string> sent = f.sent();
    ASSERT_FALSE(sent.empty());
    size_t bytes = 0;
    for (const std::string& d : sent) {
      EXPECT_LE(d.size(), size_t(rtp::RtpPacket::kCapacity));
      bytes += d.size() - 12;
    }
    // 100 ms of stereo 16-bit per block, every frame sent.
    EXPECT_EQ(bytes, 2u * 4800 * 4);
  }
  rtp::AudioEncoderMgr::instance().registerFactory(&rtp::AudioEncoderFactoryPcm::l16(), false);
}

TEST(AudioSender, PacketTooBigEndsOnlyThisConnectionsAudio) {
  plattest::LogCapture log({"AudioSender"});
  SenderFixture broken(std::vector<rtp::MediaFormat>{{98, 48000, "X-BIG", "2", {}}});
  SenderFixture fine;
  ASSERT_TRUE(broken.sender().sending());
  // The X-BIG encoder's payload alone fills RtpPacket::kCapacity, leaving no room for the header.
  broken.capture().deliver(480);
  EXPECT_TRUE(broken.sender().ended());
  EXPECT_FALSE(broken.sender().sending());
  EXPECT_TRUE(broken.capture().paused());
  EXPECT_TRUE(log.contains("audio ended")) << log.all();
  // Neither a new negotiation nor a resume brings it back.
  audtest::offerTo(broken.track, {{98, 48000, "X-BIG", "2", {}}});
  EXPECT_FALSE(broken.sender().sending());
  EXPECT_TRUE(broken.sent().empty());
  fine.capture().deliver(480);
  EXPECT_EQ(fine.sent().size(), 1u);
}

// The viewer answers this side's offer with codecs nobody here encodes:
// the connection goes on without audio instead of failing on the answer,
// and sender reports wait for a format whose clock they can use.
TEST(AudioSender, AnswerWithOnlyUnknownCodecsLeavesTheAudioSilent) {
  plattest::LogCapture log({"AudioSender"});
  SenderFixture f(std::vector<rtp::MediaFormat>{});
  int rate = 0;
  uint32_t packets = 0, octets = 0;
  EXPECT_FALSE(f.sender().senderInfo(rate, packets, octets));
  rtp::SdpSession answer = rtp::SdpSession::init("-", 1, 2);
  rtp::SdpMedia m;
  m.type = "audio";
  m.port = 9;
  m.proto = "RTP/AVPF";
  m.mid = "a0";
  m.formats = {{0, 8000, "PCMU", {}, {}}, {8, 8000, "PCMA", {}, {}}};
  m.direction = rtp::SdpMedia::kRecvOnly;
  m.ssrcs.push_back({2222, "viewer", {}});
  answer.media.push_back(m);
  ASSERT_NO_THROW(f.track.takeAnswerMedia(answer.media[0], answer));
  // The viewer's recvonly direction still makes this side a sender; it is the lack of a format
  // that keeps it silent.
  EXPECT_TRUE(f.track.flags() & rtp::Track::flagSend);
  EXPECT_FALSE(f.sender().sending());
  EXPECT_TRUE(f.capture().paused());
  EXPECT_TRUE(log.contains("No usable audio format")) << log.all();
  EXPECT_FALSE(f.sender().senderInfo(rate, packets, octets));
}

}  // namespace
