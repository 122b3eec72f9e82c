/*
 * Drives the RTP debug logger against a captured RtpDebug log and compares what arrives with
 * tables. An object is identified by its address, which tag() renders as the logger's line prefix,
 * and its own level is the int stored at that address. Three things are checked: filtering by
 * level, cutting of long texts and the bounds of the level parameter.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "LogCapture.h"
#include "ScopedParam.h"
#include "plat/ConfigParameter.h"
#include "rtp/DebugLog.h"

namespace {

std::string tag(const int* object) {
  char buf[64];
  snprintf(buf, sizeof(buf), "[%p] ", static_cast<const void*>(object));
  return buf;
}

// An object's own level decides which messages it writes.
TEST(DebugLog, ObjectLevelFilters) {
  struct Case {
    int objectLevel;
    int messageLevel;
    bool written;
  } cases[] = {{0, 0, true}, {0, 1, false}, {1, 1, true}, {1, 2, false}, {2, 2, true},
               {2, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.objectLevel << "/" << c.messageLevel);
    plattest::LogCapture log({"RtpDebug"});
    const int object = c.objectLevel;
    rtp::debugLog(&object, c.messageLevel, "msg %d", 42);
    EXPECT_EQ(log.has("RtpDebug: " + tag(&object) + "msg 42"), c.written);
    EXPECT_EQ(log.lines.size(), c.written ? 1u : 0u);
  }
}

// A long text is cut at 255 bytes without splitting a character.
TEST(DebugLog, LongTextCutOnCharacterBoundary) {
  // The limit applies to the text without the tag. After 254 letters a two-byte character would
  // end at 256, so it is dropped whole; after 253 it just fits at 255; with no prefix, 127
  // characters give 254.
  struct Case {
    size_t asciiPrefix;
    size_t expectedBytes;
  } cases[] = {{254, 254}, {253, 255}, {0, 254}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asciiPrefix);
    plattest::LogCapture log({"RtpDebug"});
    std::string text(c.asciiPrefix, 'a');
    while (text.size() < 400) text += "\xC3\xA9";  // two-byte character
    const int object = 2;
    rtp::debugLog(&object, 0, "%s", text.c_str());
    ASSERT_EQ(log.texts.size(), 1u);
    const std::string written = log.texts[0].substr(tag(&object).size());
    EXPECT_EQ(written.size(), c.expectedBytes);
    EXPECT_EQ(written, text.substr(0, c.expectedBytes));
  }
}

TEST(DebugLog, LevelParameterBounded) {
  struct Case {
    const char* value;
    int level;
  } cases[] = {{"0", 0}, {"2", 2}, {"1", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    zeltest::ScopedParam p("_RtpLogging", c.value);
    EXPECT_EQ(rtp::rtpLogging(), c.level);
  }
  EXPECT_FALSE(rtp::rtpLoggingParameter().setParam("3", 0));
}

}  // namespace
