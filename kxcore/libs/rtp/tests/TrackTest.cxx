/*
 * Checks a track's kind, format and ownership of its sender. Ownership is read from a shared log:
 * after each step its contents tell which senders are gone, and in what order. The audio test
 * compares pointers, so a sender must hand back the very track and source it was given.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RtpTestTrack.h"
#include "aud/AudioSource.h"
#include "plat/Exception.h"
#include "rtp/AudioSender.h"
#include "rtp/TrackSender.h"

namespace {

// Writes its name to a log when it is deleted.
class LoggingSender : public rtp::TrackSender {
 public:
  LoggingSender(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
  ~LoggingSender() override { log->push_back(name); }

 private:
  // Not owned; must outlive the sender, whose destructor writes to it.
  std::vector<std::string>* log;
  const char* name;
};

TEST(Track, KindNamesAndBadKind) {
  struct Case {
    int kind;
    const char* name;
  } cases[] = {{rtp::Track::kindAudio, "audio"}, {rtp::Track::kindVideo, "video"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtp::RtpTestTrack t(c.kind, rtp::MediaFormat{96, 100000, "RFB", {}, {}});
    EXPECT_EQ(t.kind(), c.kind);
    EXPECT_STREQ(t.kindName(), c.name);
    EXPECT_EQ(t.format().payloadType, 96);
  }
  for (int kind : {-1, 2}) {
    SCOPED_TRACE(kind);
    EXPECT_THROW(rtp::RtpTestTrack(kind, rtp::MediaFormat{}), plat::Exception);
  }
}

// The track owns its sender: replacing, removing and destroying delete it.
TEST(Track, OwnsItsSender) {
  // Declared outside the block so that it outlives the track and can show what the track's
  // destructor deleted.
  std::vector<std::string> log;
  {
    rtp::RtpTestTrack t(rtp::Track::kindVideo, rtp::MediaFormat{});
    EXPECT_EQ(t.sender(), nullptr);
    auto a = std::make_unique<LoggingSender>(&log, "a");
    // The move below empties a, so the address is kept for comparing.
    LoggingSender* aPtr = a.get();
    t.setSender(std::move(a));
    EXPECT_EQ(t.sender(), aPtr);
    EXPECT_TRUE(log.empty());
    t.setSender(std::make_unique<LoggingSender>(&log, "b"));
    EXPECT_EQ(log, std::vector<std::string>{"a"});
    t.setSender(nullptr);
    EXPECT_EQ(t.sender(), nullptr);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    // Left attached, so that only the end of the block can delete it.
    t.setSender(std::make_unique<LoggingSender>(&log, "c"));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AudioSender, KeepsTrackAndSource) {
  rtp::RtpTestTrack t(rtp::Track::kindAudio, rtp::MediaFormat{111, 48000, "opus", "2", {}});
  aud::AudioSourcePulse source("zeltest", false);
  auto owned = std::make_unique<rtp::AudioSender>(&t, &source);
  rtp::AudioSender* s = owned.get();
  t.setSender(std::move(owned));
  EXPECT_EQ(s->track(), &t);
  EXPECT_EQ(s->source(), &source);
}

}  // namespace
