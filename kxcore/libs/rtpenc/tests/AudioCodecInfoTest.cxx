/*
 * Tests how the Opus, L16 and L24 codecs take part in SDP negotiation, without encoding audio.
 * Each of the first four tests puts its cases through a registry holding the three real factories,
 * so the rules of a codec and the registry's way of combining them are checked together. They
 * cover the offer for a capture, the answer to a peer's format, the match of one format and the
 * choice among several. The cases that depend on _OpusEnable set it for themselves, and the last
 * test checks the codec names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AudioTestSignal.h"
#include "ScopedParam.h"
#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/SdpMedia.h"
#include "rtpenc/AudioEncoderOpus.h"
#include "rtpenc/AudioEncoderPcm.h"

namespace {

using rtpenctest::format;
using Opt = std::optional<std::string>;

// The server's registry: Opus, L16, L24.
class ServerCodecs : public rtp::AudioCodecMgr {
 public:
  // The order matters: the expected offers list Opus first, then L16, then L24. The factories are
  // shared static objects, so the registry gets pointers that outlive it.
  ServerCodecs() {
    registerCodecFactory(&rtp::AudioEncoderFactoryOpus::instance(), true);
    registerCodecFactory(&rtp::AudioEncoderFactoryPcm::l16(), true);
    registerCodecFactory(&rtp::AudioEncoderFactoryPcm::l24(), true);
  }
};

// Leaving out fmtp means that no format parameters are present, which is what the L16 and L24
// entries expect.
rtp::MediaFormat mf(int pt, int rate, const char* name, Opt params, Opt fmtp = std::nullopt) {
  return rtp::MediaFormat{pt, rate, name, std::move(params), std::move(fmtp)};
}

// Written out again rather than taken from the codec, so that a change to the parameters sent to
// peers makes these tests fail.
const char* const kOpusBase = "stereo=1;useinbandfec=1;usedtx=1";

// rate is the value after rounding up to an Opus rate, so a 44100 Hz capture expects 48000 here.
std::string opusParams(int stereo, int rate) {
  return std::string(kOpusBase) + ";sprop-stereo=" + std::to_string(stereo) +
         ";sprop-maxcapturerate=" + std::to_string(rate);
}

// Payload numbers run on from 96 across the codecs. For stereo at 44100 Hz, Opus takes 96, the
// capture's own L16 entry 97 and the two fixed L16 entries 98 and 99, while L24 adds nothing for a
// 16-bit capture.
TEST(AudioCodecInfo, OfferFollowsTheCaptureFormat) {
  struct Case {
    const char* label;
    std::optional<aud::AudioFormat> capture;
    // The value given to _OpusEnable. It changes whether the Opus entry describes the capture, not
    // whether the entry is there.
    const char* opusEnable;
    std::vector<rtp::MediaFormat> offer;
  } cases[] = {
      {"stereo 44100 16-bit",
       format(44100, 2),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", opusParams(1, 48000)), mf(97, 44100, "L16", "2"),
        mf(98, 48000, "L16", "2"), mf(99, 48000, "L16", std::nullopt)}},
      {"mono 16000",
       format(16000, 1),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", opusParams(0, 16000)), mf(97, 16000, "L16", std::nullopt),
        mf(98, 48000, "L16", "2"), mf(99, 48000, "L16", std::nullopt)}},
      // The capture's own entry stands for the fixed one it equals.
      {"stereo 48000",
       format(48000, 2),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", opusParams(1, 48000)), mf(97, 48000, "L16", "2"),
        mf(98, 48000, "L16", std::nullopt)}},
      {"rate rounded up to a standard one",
       format(11000, 2),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", opusParams(1, 12000)), mf(97, 11025, "L16", "2"),
        mf(98, 48000, "L16", "2"), mf(99, 48000, "L16", std::nullopt)}},
      {"surround: Opus without the capture's parameters",
       format(48000, 6),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", kOpusBase), mf(97, 48000, "L16", "6"), mf(98, 48000, "L16", "2"),
        mf(99, 48000, "L16", std::nullopt)}},
      {"surround, Opus always",
       format(48000, 6),
       "Always",
       {mf(96, 48000, "opus", "2", opusParams(1, 48000)), mf(97, 48000, "L16", "6"),
        mf(98, 48000, "L16", "2"), mf(99, 48000, "L16", std::nullopt)}},
      {"Opus never: still offered, plainly",
       format(48000, 2),
       "Never",
       {mf(96, 48000, "opus", "2", kOpusBase), mf(97, 48000, "L16", "2"),
        mf(98, 48000, "L16", std::nullopt)}},
      {"float counts as 16-bit",
       format(32000, 2, 32, aud::kFloatNative),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", opusParams(1, 48000)), mf(97, 32000, "L16", "2"),
        mf(98, 48000, "L16", "2"), mf(99, 48000, "L16", std::nullopt)}},
      {"24-bit: the capture goes to L24 only",
       format(48000, 2, 24),
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", opusParams(1, 48000)), mf(97, 48000, "L16", "2"),
        mf(98, 48000, "L16", std::nullopt), mf(99, 48000, "L24", "2")}},
      {"no capture",
       std::nullopt,
       "IfStereoOrMono",
       {mf(96, 48000, "opus", "2", kOpusBase), mf(97, 48000, "L16", "2"),
        mf(98, 48000, "L16", std::nullopt)}},
  };
  ServerCodecs codecs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zeltest::ScopedParam enable("_OpusEnable", c.opusEnable);
    ASSERT_TRUE(enable.ok());
    rtp::SdpMedia media;
    int pt = 96;
    codecs.addOffer(media, pt, c.capture ? &*c.capture : nullptr);
    // Compares whole lists, so the order, the payload numbers and absent parameters count as well
    // as the formats.
    EXPECT_EQ(media.formats, c.offer);
    // A skipped duplicate must not use up a number: stereo at 48000 Hz has three entries, so pt
    // ends at 99.
    EXPECT_EQ(pt, 96 + int(c.offer.size()));
  }
}

// The answer keeps the peer's rate, name and channel count but takes its payload number from this
// side, 120 instead of 111 for Opus. The peer's own format parameters, "minptime=10" and "x=1",
// must not come back, and a codec that is not registered yields an empty answer instead of an
// error.
TEST(AudioCodecInfo, AnswerCopiesThePeersFormat) {
  struct Case {
    rtp::MediaFormat remote;
    std::vector<rtp::MediaFormat> answer;
  } cases[] = {
      {mf(111, 48000, "opus", "2", "minptime=10"), {mf(120, 48000, "opus", "2", kOpusBase)}},
      {mf(96, 22050, "L16", "2"), {mf(120, 22050, "L16", "2")}},
      {mf(96, 8000, "L24", std::nullopt, "x=1"), {mf(120, 8000, "L24", std::nullopt)}},
      {mf(0, 8000, "PCMU", std::nullopt), {}},
  };
  ServerCodecs codecs;
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.remote.encodingName);
    rtp::SdpMedia media;
    int pt = 120;
    codecs.addAnswer(c.remote, media, pt);
    EXPECT_EQ(media.formats, c.answer);
  }
}

// Usable and good are separate results. L16 at 22050 Hz against a 48000 Hz capture is usable but
// not good, while a 24-bit capture makes L16 unusable. With Opus set to "Never" a peer's Opus
// entry remains usable, just not good, and its parameters still describe the capture.
TEST(AudioCodecInfo, MatchTellsUsableAndGood) {
  struct Case {
    const char* label;
    rtp::MediaFormat remote;
    std::optional<aud::AudioFormat> capture;
    const char* opusEnable;
    bool usable;
    // False in the cases without a capture, since there is nothing to compare the format with.
    bool good;
    Opt fmtp;  // what out received
  } cases[] = {
      {"opus stereo", mf(111, 48000, "opus", "2"), format(44100, 2), "IfStereoOrMono", true, true,
       opusParams(1, 48000)},
      {"opus mono capture", mf(111, 48000, "opus", "2"), format(16000, 1), "IfStereoOrMono", true,
       true, opusParams(0, 16000)},
      {"opus without capture", mf(111, 48000, "opus", "2"), std::nullopt, "IfStereoOrMono", true,
       false, kOpusBase},
      {"opus one channel", mf(111, 48000, "opus", std::nullopt), format(48000, 2), "IfStereoOrMono",
       false, false, std::nullopt},
      {"opus at 16000", mf(111, 16000, "opus", "2"), format(48000, 2), "IfStereoOrMono", false,
       false, std::nullopt},
      {"opus for surround", mf(111, 48000, "opus", "2"), format(48000, 6), "IfStereoOrMono", true,
       false, opusParams(1, 48000)},
      {"opus always", mf(111, 48000, "opus", "2"), format(48000, 6), "Always", true, true,
       opusParams(1, 48000)},
      {"opus never", mf(111, 48000, "opus", "2"), format(48000, 2), "Never", true, false,
       opusParams(1, 48000)},
      {"L16 the capture", mf(96, 44100, "L16", "2"), format(44100, 2), "IfStereoOrMono", true, true,
       std::nullopt},
      {"L16 mono", mf(96, 16000, "L16", std::nullopt), format(16000, 1), "IfStereoOrMono", true,
       true, std::nullopt},
      {"L16 other rate", mf(96, 22050, "L16", "2"), format(48000, 2), "IfStereoOrMono", true, false,
       std::nullopt},
      {"L16 other channels", mf(96, 48000, "L16", std::nullopt), format(48000, 2), "IfStereoOrMono",
       true, false, std::nullopt},
      {"L16 against the standardised capture", mf(96, 11025, "L16", "2"), format(11000, 2),
       "IfStereoOrMono", true, true, std::nullopt},
      {"L16 float capture", mf(96, 48000, "L16", "2"), format(48000, 2, 32, aud::kFloatNative),
       "IfStereoOrMono", true, true, std::nullopt},
      {"L16 24-bit capture", mf(96, 48000, "L16", "2"), format(48000, 2, 24), "IfStereoOrMono",
       false, false, std::nullopt},
      {"L24 24-bit capture", mf(96, 48000, "L24", "2"), format(48000, 2, 24), "IfStereoOrMono",
       true, true, std::nullopt},
      {"L24 float capture", mf(96, 48000, "L24", "2"), format(48000, 2, 32, aud::kFloatNative),
       "IfStereoOrMono", false, false, std::nullopt},
      {"L16 six channels", mf(96, 48000, "L16", "6"), std::nullopt, "IfStereoOrMono", true, false,
       std::nullopt},
      {"L16 seven channels", mf(96, 48000, "L16", "7"), format(48000, 2), "IfStereoOrMono", false,
       false, std::nullopt},
      {"L16 channels x", mf(96, 48000, "L16", "x"), format(48000, 2), "IfStereoOrMono", false,
       false, std::nullopt},
      {"L16 channels empty", mf(96, 48000, "L16", ""), std::nullopt, "IfStereoOrMono", false, false,
       std::nullopt},
      {"L16 channels 0", mf(96, 48000, "L16", "0"), std::nullopt, "IfStereoOrMono", false, false,
       std::nullopt},
      {"L16 channels 2 and more", mf(96, 48000, "L16", "2 "), std::nullopt, "IfStereoOrMono", false,
       false, std::nullopt},
      {"PCMU", mf(0, 8000, "PCMU", std::nullopt), format(8000, 1), "IfStereoOrMono", false, false,
       std::nullopt},
  };
  ServerCodecs codecs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    zeltest::ScopedParam enable("_OpusEnable", c.opusEnable);
    // Made anew for each case, so an empty fmtp shows that the match wrote none.
    rtp::MediaFormat out;
    // Must start as false: the codecs leave it alone when they refuse a format or have no capture,
    // and the cases expect false there.
    bool good = false;
    EXPECT_EQ(codecs.match(c.remote, &out, c.capture ? &*c.capture : nullptr, &good), c.usable);
    EXPECT_EQ(good, c.good);
    EXPECT_EQ(out.fmtp, c.fmtp);
  }
}

// A format has to be good to be chosen, not merely usable, so a lone L16 entry at the wrong rate
// gives no result. Surround passes over Opus although the peer lists it first, because the default
// setting does not count Opus as good for six channels.
TEST(AudioCodecInfo, GoodFormatPrefersWhatSuitsTheCapture) {
  struct Case {
    const char* label;
    std::vector<rtp::MediaFormat> formats;
    aud::AudioFormat capture;
    int chosen;  // payload type, -1 for none
  } cases[] = {
      {"opus after a poor L16",
       {mf(96, 22050, "L16", "2"), mf(111, 48000, "opus", "2")},
       format(48000, 2),
       111},
      {"only a poor L16", {mf(96, 22050, "L16", "2")}, format(48000, 2), -1},
      {"surround takes L16 over opus",
       {mf(111, 48000, "opus", "2"), mf(97, 48000, "L16", "6")},
       format(48000, 6),
       97},
      {"bad channels are skipped",
       {mf(96, 48000, "L16", "9"), mf(97, 48000, "L16", "2")},
       format(48000, 2),
       97},
  };
  ServerCodecs codecs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    rtp::SdpMedia media;
    media.formats = c.formats;
    std::optional<rtp::MediaFormat> chosen = codecs.findGoodFormat(media, c.capture);
    // No choice is mapped to -1, which is not a payload type in the table, so both outcomes fit
    // one comparison.
    EXPECT_EQ(chosen ? chosen->payloadType : -1, c.chosen);
  }

  // An unregistered codec in the list raises an exception, even though a good Opus entry follows
  // it. This differs from addAnswer() and match(), which pass over PCMU quietly in the tests
  // above.
  rtp::SdpMedia media;
  media.formats = {mf(0, 8000, "PCMU", std::nullopt), mf(111, 48000, "opus", "2")};
  try {
    codecs.findGoodFormat(media, format(48000, 2));
    // Reached when nothing was thrown; without it the test would pass in silence. It records the
    // failure without throwing a plat::Exception, so the handler below does not run.
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    // Both the text and the type are checked, so rewording the message breaks this test too.
    EXPECT_STREQ(e.message(), "AudioCodec PCMU not registered");
    EXPECT_STREQ(e.type(), "BadAudioCodec");
  }
}

TEST(AudioCodecInfo, PcmNamesFollowTheDepth) {
  EXPECT_STREQ(rtp::AudioEncoderFactoryPcm::l16().getName(), "L16");
  EXPECT_STREQ(rtp::AudioEncoderFactoryPcm::l24().getName(), "L24");
  // Compares the two pointers, not the characters: they are equal because getCodecInfo() returns
  // the factory itself, whose name lies in its own buffer.
  EXPECT_EQ(rtp::AudioEncoderFactoryPcm::l24().getCodecInfo().getName(),
            rtp::AudioEncoderFactoryPcm::l24().getName());
  EXPECT_STREQ(rtp::AudioEncoderFactoryOpus::instance().getName(), "opus");
}

}  // namespace
