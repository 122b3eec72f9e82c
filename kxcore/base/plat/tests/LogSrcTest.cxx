#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LogTestUtil.h"
#include "plat/Exception.h"
#include "plat/LogDestFile.h"
#include "plat/LogDestMem.h"
#include "plat/LogDestStderr.h"
#include "plat/LogParam.h"
#include "plat/LogSettings.h"
#include "plat/LogSrc.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

plat::LogSrc gNetIo("NetIo");
plat::LogSrc gNetSocket("netSocket");
plat::LogSrc gOther("LogTestOther");

struct ParseCase {
  const char* element;
  bool applied;
  const char* err;
};

const ParseCase kParseCases[] = {
    {"*:Capture:10", true, ""},
    {"NetIo:capture:100", true, ""},  // destination names ignore case
    {"", false, ""},
    {"*::10", false, ""},  // empty target: skipped silently
    {"*:Capture:loud", false, "Failed to parse log param element: '*:Capture:loud'\n"},
    {"*:Capture:", false, "Failed to parse log param element: '*:Capture:'\n"},
    {"*:Capture:-1", false, "Failed to parse log param element: '*:Capture:-1'\n"},
    {"*:Capture:10x", false, "Failed to parse log param element: '*:Capture:10x'\n"},
    {"*:Capture", false, "Failed to parse log param element: '*:Capture'\n"},
    {"Foo", false, "Failed to parse log param element: 'Foo'\n"},
    {"*:nowhere:10", false, "No LogDest found: 'nowhere'\n"},
};

TEST(LogParam, ElementsParseOrReportOnStderr) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.element);
    ChildRun run = runInChild([&] {
      CaptureDest capture("Capture");
      plat::LogParamElement e;
      bool applied = plat::parseLogParamElement(c.element, &e);
      EXPECT_EQ(applied, c.applied);
      if (applied) {
        EXPECT_EQ(e.dest, &capture);
      }
    });
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(LogParam, BadElementIsReportedTwicePerApplicationAndRestStillApplies) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("*:Capture:word,NetIo:Capture:30");
    EXPECT_EQ(gNetIo.getDestLevel(&capture), 30);
    EXPECT_EQ(gOther.getDestLevel(&capture), -1);
  });
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.err,
            "Failed to parse log param element: '*:Capture:word'\n"
            "Failed to parse log param element: '*:Capture:word'\n");
}

struct LevelCase {
  const char* text;
  int netIo, netSocket, other;
};

const LevelCase kLevelCases[] = {
    {"Net*:Capture:100,*:Capture:10", 100, 100, 10},
    {"*:Capture:10,Net*:Capture:100", 100, 100, 10},  // order does not matter
    {"Net*:Capture:100,Net*:Capture:0", 0, 0, -1},    // the later element wins
    {"", -1, -1, -1},
};

TEST(LogParam, PatternsSetLevelsPerSourceAndDestination) {
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.text);
    ChildRun run = runInChild([&] {
      CaptureDest capture("Capture");
      plat::setLogParam(c.text);
      EXPECT_EQ(gNetIo.getDestLevel(&capture), c.netIo);
      EXPECT_EQ(gNetSocket.getDestLevel(&capture), c.netSocket);
      EXPECT_EQ(gOther.getDestLevel(&capture), c.other);
      EXPECT_EQ(gNetIo.getLevel(), c.netIo);
      EXPECT_EQ(gOther.getLevel(), c.other);
    });
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.err, "");
  }
}

TEST(LogParam, LaterChangeOfTheParameterReappliesIt) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::logParam().set("*:Capture:10", 0);
    EXPECT_EQ(gOther.getDestLevel(&capture), 10);
    plat::logParam().set("*:Capture:100", 10);
    EXPECT_EQ(gOther.getDestLevel(&capture), 100);
    // An override wins over the parameter.
    plat::setLogParam("NetIo:Capture:0");
    EXPECT_EQ(gOther.getDestLevel(&capture), -1);
    plat::logParam().set("*:Capture:30", 10);
    EXPECT_EQ(gOther.getDestLevel(&capture), -1);
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSrc, DebugIsStoredBeforeFinalSettingsAndDroppedAfter) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("*:Capture:10");
    EXPECT_TRUE(gOther.admits(100));  // no early test yet
    gOther.debug("early %d", 1);
    EXPECT_TRUE(capture.lines.empty());
    auto stored = plat::LogDestMem::instance().entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].text, "early 1");

    plat::finishLogSetup();
    EXPECT_FALSE(gOther.admits(100));
    EXPECT_TRUE(gOther.admits(10));
    gOther.debug("late %d", 2);
    gOther.info("shown %d", 3);
    EXPECT_TRUE(plat::LogDestMem::instance().entries().empty());
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"shown 3"});
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSrc, SourceWithoutDestinationWritesNothingOnceFinal) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("NetIo:Capture:100");
    plat::finishLogSetup();
    gOther.error("lost");
    gOther.write(0, "lost too");
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_TRUE(plat::LogDestMem::instance().entries().empty());
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSrc, MessageThatNoReadyDestinationTookIsStored) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture", false);
    plat::setLogParam("*:Capture:100");
    plat::finishLogSetup();
    gOther.info("kept");
    EXPECT_TRUE(capture.lines.empty());
    auto stored = plat::LogDestMem::instance().entries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].source, "LogTestOther");
  });
  EXPECT_TRUE(run.ok);
}

struct EscapeCase {
  const char* in;
  const char* out;
};

const EscapeCase kEscapeCases[] = {
    {"plain text", "plain text"},
    {"a\tb~c", "a~^Ib~~c"},
    {"line\nfeed", "line~^Jfeed"},
    {"caf\xc3\xa9", "caf\xc3\xa9"},  // valid UTF-8 passes unchanged
};

TEST(LogSrc, MessagesAreEscapedBeforeAnyDestination) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("*:Capture:100");
    for (const EscapeCase& c : kEscapeCases) {
      SCOPED_TRACE(c.in);
      capture.lines.clear();
      gOther.info("%s", c.in);
      ASSERT_EQ(capture.lines.size(), 1u);
      EXPECT_EQ(capture.lines[0].text, c.out);
      EXPECT_EQ(capture.lines[0].source, "LogTestOther");
      EXPECT_EQ(capture.lines[0].level, 10);
    }
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSrc, LongMessageIsCutTo4095Bytes) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("*:Capture:100");
    std::string big(5000, 'x');
    gOther.error("%s", big.c_str());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].text, std::string(4095, 'x'));
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSrc, WriteLinesWritesEachNonEmptyLine) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("*:Capture:100");
    gOther.writeLines(10, "one\n\ntwo\nthree\n");
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"one", "two", "three"}));
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSrc, WritefAppliesTheCallersLevel) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("*:Capture:30");
    plat::finishLogSetup();
    gOther.writef(31, "too verbose");
    gOther.writef(30, "level %d", 30);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].level, 30);
  });
  EXPECT_TRUE(run.ok);
}

TEST(LogSetup, FinishReplaysStoredStartupMessagesAndEmptiesTheStore) {
  ChildRun run = runInChild([] {
    plat::setCompactLog(true);
    plat::LogDestStderr::instance("prog");
    gOther.error("early zero");
    gOther.debug("early debug");
    plat::logParam().set("*:stderr:10", 0);
    // The level-100 message stays stored for a more verbose setting...
    EXPECT_EQ(plat::LogDestMem::instance().entries().size(), 1u);
    plat::finishLogSetup();
    // ...until the settings are final.
    EXPECT_TRUE(plat::LogDestMem::instance().entries().empty());
  });
  EXPECT_TRUE(run.ok);
  std::vector<std::string> lines = splitLines(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_THAT(lines[0], HasSubstr(" LogDestMem: Start replaying stored messages"));
  EXPECT_THAT(lines[1], HasSubstr(" LogTestOther: early zero"));
  EXPECT_THAT(lines[2], HasSubstr(" LogDestMem: Finished replaying stored messages"));
  EXPECT_THAT(run.err, Not(HasSubstr("early debug")));
}

TEST(LogSetup, PrintLogNamesWrapsInListOrder) {
  static plat::LogSrc longA("AVeryLongLogSourceNameNumberOne");
  static plat::LogSrc longB("AVeryLongLogSourceNameNumberTwo");
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  plat::printLogNames(40, out);
  fclose(out);
  std::string printed(text, size);
  free(text);

  std::string expectedNames;
  for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc()) {
    if (!expectedNames.empty()) expectedNames += ",";
    expectedNames += s->getName();
  }
  std::string names;
  for (const std::string& line : splitLines(printed)) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.substr(0, 2), "  ");
    EXPECT_LE(line.size(), 40u);
    std::string rest = line.substr(2);
    for (size_t p; (p = rest.find(", ")) != std::string::npos;)
      rest.replace(p, 2, ",");
    names += rest;
  }
  EXPECT_EQ(names, expectedNames);
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_GT(splitLines(printed).size(), 2u);
}

TEST(LogAssertion, WarningIsLoggedOnTheAssertionSource) {
  ChildRun run = runInChild([] {
    CaptureDest capture("Capture");
    plat::setLogParam("Assertion:Capture:0");
    plat::reportWarning(plat::AssertionFail("!formats.empty()", "Sdp.cxx", 12));
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].source, "Assertion");
    EXPECT_EQ(capture.lines[0].level, 0);
    EXPECT_EQ(capture.lines[0].text, "Warning: Assertion '!formats.empty()' failed at Sdp.cxx:12");
  });
  EXPECT_TRUE(run.ok);
}

void failAssertionWithLog() {
  plat::setCompactLog(true);
  plat::LogDestStderr::instance("prog");
  plat::setLogParam("*:stderr:0");
  plat::finishLogSetup();
  PLAT_ASSERT(1 + 1 == 3);
}

TEST(LogAssertionDeathTest, FatalAssertionLogsMessageAndStack) {
  EXPECT_DEATH(failAssertionWithLog(),
               "Assertion '1 \\+ 1 == 3' failed at[^\n]*\n"
               "[^\n]*Assertion: Assertion '1 \\+ 1 == 3' failed at[^\n]*\n"
               "[^\n]*Assertion: stacktrace:  1 ");
}

}  // namespace
