/*
 * Checks the exception classes, the helpers that turn errno values into them, and the reporting of
 * failed assertions. An exception carries a type and a message of at most 255 bytes, and
 * formatFull joins the two for display. The later tests follow an assertion along its three ways
 * out: raised as an exception, fatal to the process, or only logged as a warning. The logger is
 * shared by the whole process, so a test that sets it either runs in a child process or puts the
 * previous one back.
 */
#include "plat/Exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ChildRun.h"

namespace {

struct ErrorTextCase {
  const char* op;
  int err;
  const char* text;
};
// The text is the operation, a colon, the system's text and the number in parentheses. Without an
// operation, empty or null, the colon goes too. Error 0 and unknown numbers still give a full
// text.
const ErrorTextCase kErrorTexts[] = {
    {"select", EINTR, "select: Interrupted system call (4)"},
    {"open", 0, "open: Success (0)"},
    {"", ENOENT, "No such file or directory (2)"},  // no operation: no leading colon
    {nullptr, ENOENT, "No such file or directory (2)"},
    {"op", 99999, "op: Unknown error (99999)"},
};

TEST(SystemException, TextNamesOperationErrorAndNumber) {
  for (const auto& c : kErrorTexts) {
    SCOPED_TRACE(c.text);
    plat::SystemException e(c.op, c.err);
    EXPECT_STREQ(e.message(), c.text);
    // The number is part of the type, so "select" failing with EINTR has the type "System-4".
    EXPECT_EQ(std::string(e.type()), "System-" + std::to_string(c.err));
    EXPECT_EQ(e.errorNumber(), c.err);
  }
}

TEST(SystemException, FormattedAndErrnoForms) {
  // The error number stands between the format and the format's own arguments.
  plat::SystemExceptionFmt f("fileOpenFd(%s)", ENOENT, "/x/y");
  EXPECT_STREQ(f.message(), "fileOpenFd(/x/y): No such file or directory (2)");
  EXPECT_STREQ(f.type(), "System-2");

  // StdlibException takes its number from errno, so nothing that could change errno may come
  // between this line and the next.
  errno = EACCES;
  plat::StdlibException s("opendir(%s)", "/root");
  EXPECT_STREQ(s.message(), "opendir(/root): Permission denied (13)");
  EXPECT_EQ(s.errorNumber(), EACCES);
}

TEST(SystemException, LongOperationIsCutAndStaysTerminated) {
  std::string op(300, 'o');
  plat::SystemException e(op.c_str(), ENOENT);
  // 300 bytes of operation already fill the message, so the system's text and number are cut off.
  // The type still gives the number.
  EXPECT_EQ(strlen(e.message()), 255u);
  EXPECT_STREQ(e.type(), "System-2");
}

TEST(Exception, MessageIsCutOnCharacterBoundary) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The limit of 255 bytes covers offsets 0 to 254. A two-byte character at 254 would lose its
  // second byte, so it is dropped whole and 254 bytes remain; at 253 it just fits. A three-byte
  // character at 253 leaves 253.
  const Case cases[] = {
      {"300 ASCII bytes", std::string(300, 'x'), std::string(255, 'x')},
      {"2-byte char at 254..255", std::string(254, 'a') + "\xC3\xA9", std::string(254, 'a')},
      {"3-byte char at 253..255", std::string(253, 'a') + "\xE2\x82\xAC", std::string(253, 'a')},
      {"2-byte char ending at 254", std::string(253, 'a') + "\xC3\xA9",
       std::string(253, 'a') + "\xC3\xA9"},
      {"null text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty case passes a null pointer, which must give an empty message.
    plat::Exception e(c.text.empty() ? nullptr : c.text.c_str());
    EXPECT_EQ(std::string(e.message()), c.expected);
    EXPECT_STREQ(e.type(), "");
  }
}

TEST(Exception, PlainTextIsNeverFormatted) {
  // Text without the kFmt tag is taken as it is, so a '%' in a file name or in foreign text can't
  // be read as a conversion.
  plat::Exception plain("100%s done");
  EXPECT_STREQ(plain.message(), "100%s done");
  plat::Exception formatted(plat::kFmt, "%d%% of %s", 50, "it");
  EXPECT_STREQ(formatted.message(), "50% of it");
  plat::ExceptionFmt fmt("code %d", 7);
  EXPECT_STREQ(fmt.message(), "code 7");
  EXPECT_STREQ(fmt.type(), "");
}

TEST(Exception, AppendsStayWithinMessage) {
  plat::Exception e("base");
  e.appendf(" %d", 1);
  // appendDetailf puts ": " before its text; appendf adds nothing of its own.
  e.appendDetailf("detail %s", "x");
  EXPECT_STREQ(e.message(), "base 1: detail x");
  std::string big(300, 'z');
  e.appendf("%s", big.c_str());
  // Appending obeys the same limit: what doesn't fit is dropped and the earlier text stays.
  EXPECT_EQ(strlen(e.message()), 255u);
}

TEST(Exception, FormatFull) {
  struct Case {
    const char* name;
    // Held by value as the base class, so derived objects are sliced. The cases work because type
    // and message are stored in the base.
    plat::Exception e;
    const char* fallback;
    const char* expected;
  };
  // The type comes first in brackets, and an untyped exception has no brackets at all. A typed one
  // with an empty message keeps the space after them. The fallback stands in for an empty message.
  const Case cases[] = {
      {"untyped", plat::Exception("plain"), nullptr, "plain"},
      {"typed", plat::TimedOut("Timed out"), nullptr, "[TimedOut] Timed out"},
      {"typed, no message", plat::TimedOut(""), nullptr, "[TimedOut] "},
      {"fallback", plat::Exception(""), "unknown", "unknown"},
      {"system", plat::SystemException("select", EINTR), nullptr,
       "[System-4] select: Interrupted system call (4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[256];
    plat::Exception::formatFull(out, c.e, c.fallback);
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(Exception, DerivedTypesAndTexts) {
  struct Case {
    const char* name;
    plat::Exception e;
    const char* type;
    const char* message;
  };
  // ProtocolError puts its prefix before the message unless the second argument is false. BadUtf8
  // leaves the type empty, so it shows without brackets in formatFull.
  const Case cases[] = {
      {"protocol", plat::ProtocolError("bad length"), "ProtocolError",
       "Protocol error: bad length"},
      {"protocol unprefixed", plat::ProtocolError("bad length", false), "ProtocolError",
       "bad length"},
      {"timed out", plat::TimedOut("Timed out waiting for process to exit"), "TimedOut",
       "Timed out waiting for process to exit"},
      {"bad utf8", plat::BadUtf8("Bad UTF-8 string"), "", "Bad UTF-8 string"},
      {"bad utf8 fmt", plat::BadUtf8(plat::kFmt, "Bad UTF-8 string for %s", "Name"), "",
       "Bad UTF-8 string for Name"},
      {"dynfn", plat::DynamicFnLoadFailed("libpulse.so.0", "pa_context_new"), "DynamicFnLoadFailed",
       "Function pa_context_new not found in libpulse.so.0 library"},
      {"assertion", plat::AssertionFail("dirLen > 0", "kxcore/base/os/DirEnum.cxx", 12),
       "AssertionFail", "Assertion 'dirLen > 0' failed at kxcore/base/os/DirEnum.cxx:12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.e.type(), c.type);
    EXPECT_STREQ(c.e.message(), c.message);
  }
}

// Handlers of standard exceptions see the message of every derived type.
TEST(Exception, WhatIsTheMessageOfTheDerivedType) {
  struct Case {
    const char* name;
    // A function that throws, not a stored exception, so that the handler below meets the derived
    // object itself and not a sliced copy.
    std::function<void()> raise;
    const char* message;
  };
  const Case cases[] = {
      {"system", [] { throw plat::SystemException("open", ENOENT); },
       "open: No such file or directory (2)"},
      {"protocol", [] { throw plat::ProtocolError("bad length"); }, "Protocol error: bad length"},
      {"timed out", [] { throw plat::TimedOut(); }, "Timed out"},
      {"dynamic function",
       [] { throw plat::DynamicFnLoadFailed("libpulse.so.0", "pa_context_new"); },
       "Function pa_context_new not found in libpulse.so.0 library"},
      {"assertion", [] { throw plat::AssertionFail("n > 0", "a.cxx", 3); },
       "Assertion 'n > 0' failed at a.cxx:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      ADD_FAILURE() << "not thrown";
    } catch (std::exception& e) {
      // what() must return the same text as message(), also when it is called through the standard
      // base class.
      const auto* ours = dynamic_cast<const plat::Exception*>(&e);
      ASSERT_NE(ours, nullptr);
      EXPECT_STREQ(e.what(), ours->message());
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// An exception that leaves a test body is reported by gtest with its
// message, not as an unknown exception.
TEST(Exception, ThrownOutOfATestShowsItsMessage) {
  // The test runs itself: in the fresh process this line throws and gtest reports it, while the
  // first process skips it and reads that report.
  if (zeltest::inFreshProcess()) throw plat::Exception("some text");
  std::string out;
  zeltest::FreshRun run;
  run.output = &out;
  // The inner run is meant to fail, so its failure must not count against this test.
  run.mustPass = false;
  zeltest::runInFreshProcess(run);
  EXPECT_NE(out.find("C++ exception with description \"some text\" thrown in the test body"),
            std::string::npos)
      << out;
}

TEST(ProtocolError, NullMessageLeavesPrefixForAppend) {
  // A null message leaves "Protocol error: " alone, ready for the text appended next.
  plat::ProtocolError e(nullptr);
  e.appendf("unknown message type %d", 200);
  EXPECT_STREQ(e.message(), "Protocol error: unknown message type 200");
}

TEST(AssertionFail, RaisedFormIsAnOrdinaryException) {
  // Names the line of the assertion, two below this one. Anything inserted between them breaks the
  // expected text.
  const int line = __LINE__ + 2;
  try {
    PLAT_ASSERT_RAISE(1 + 1 == 3);
    FAIL() << "not raised";
  } catch (const plat::Exception& e) {
    char full[256];
    plat::Exception::formatFull(full, e);
    EXPECT_STREQ(full, (std::string("[AssertionFail] Assertion '1 + 1 == 3' failed at ") +
                        __FILE__ + ":" + std::to_string(line))
                           .c_str());
    // The exception was caught by reference, so its real type is still there and the expression
    // can be read on its own.
    auto* a = dynamic_cast<const plat::AssertionFail*>(&e);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->expression(), "1 + 1 == 3");
  }
}

TEST(CheckSysResult, PassesResultOrThrowsWithErrno) {
  EXPECT_EQ(plat::checkSysResult(0, "stat(%s)", "/p"), 0);
  // The result comes back unchanged and in its own type, here long. Success doesn't need to be 0.
  EXPECT_EQ(plat::checkSysResult(17L, "read"), 17L);
  // Set by hand because no system call is made here: the check reads errno when it sees -1.
  errno = ENOENT;
  try {
    plat::checkSysResult(-1, "stat(%s)", "/no/such");
    FAIL() << "not thrown";
  } catch (const plat::SystemException& e) {
    EXPECT_STREQ(e.message(), "stat(/no/such): No such file or directory (2)");
    EXPECT_EQ(e.errorNumber(), ENOENT);
  }
}

TEST(StrError, WritesTextOrEmptiesOnFailure) {
  char buf[64];
  EXPECT_TRUE(plat::strError(ENOENT, buf, sizeof(buf)));
  EXPECT_STREQ(buf, "No such file or directory");
  // Filled beforehand, so the test can tell an emptied buffer from one that was not touched. The
  // text needs far more than 5 bytes, and a cut text counts as a failure.
  char small[5] = "xxxx";
  EXPECT_FALSE(plat::strError(ENOENT, small, sizeof(small)));
  EXPECT_STREQ(small, "");
  // An unknown number gives false and an empty buffer. "Unknown error" in the exception texts is
  // therefore added elsewhere.
  EXPECT_FALSE(plat::strError(99999, buf, sizeof(buf)));
  EXPECT_STREQ(buf, "");
}

// Loggers for the assertion seam; they run in the dying child process.
void logToStderr(const char* line) {
  fprintf(stderr, "log: %s\n", line);
}

// Fails again from inside the report of the first assertion, which without a guard would call the
// logger over and over.
void logThenAssertAgain(const char* line) {
  fprintf(stderr, "logged %s\n", line);
  plat::fatalAssertion(plat::AssertionFail("second", "again.cxx", 2));
}

TEST(FatalAssertionDeathTest, PrintsOnceLogsStackAndAborts) {
  // The block runs in a child process, and the pattern is matched against its standard error. The
  // assertion is printed directly first, then passed to the logger, and the stack trace follows
  // through the logger, with fatalAssertion in its first frame.
  EXPECT_EXIT(
      {
        plat::setAssertionLogger(logToStderr);
        plat::fatalAssertion(plat::AssertionFail("x > 0", "kxcore/base/plat/Timer.cxx", 42));
      },
      testing::KilledBySignal(SIGABRT),
      "^Assertion 'x > 0' failed at kxcore/base/plat/Timer.cxx:42\n"
      "log: Assertion 'x > 0' failed at kxcore/base/plat/Timer.cxx:42\n"
      "log: stacktrace:  1 [^\n]*fatalAssertion");
}

TEST(FatalAssertionDeathTest, WithoutLoggerWritesStandardError) {
  // The final "$" shows that nothing follows the assertion line: without a logger no stack trace
  // is written.
  EXPECT_EXIT(
      {
        plat::setAssertionLogger(nullptr);
        PLAT_ASSERT_DETAIL(strlen("ab") == 3, "Condition timed wait not implemented yet");
      },
      testing::KilledBySignal(SIGABRT),
      "^Assertion 'strlen\\(\"ab\"\\) == 3' failed at [^\n]*ExceptionTest.cxx:[0-9]+: "
      "Condition timed wait not implemented yet\n$");
}

TEST(FatalAssertionDeathTest, SecondAssertionWhileReportingPrintsNothing) {
  // The text ends after the first logged line: neither the second assertion nor a stack trace
  // appears, yet the process still dies by SIGABRT.
  EXPECT_EXIT(
      {
        plat::setAssertionLogger(logThenAssertAgain);
        plat::fatalAssertion(plat::AssertionFail("first", "a.cxx", 1));
      },
      testing::KilledBySignal(SIGABRT),
      "^Assertion 'first' failed at a.cxx:1\nlogged Assertion 'first' failed at a.cxx:1\n$");
}

// Lives outside the test because the logger gets only the line and has no other way to hand it
// back.
std::string warnings;
void collectWarning(const char* line) {
  warnings += std::string(line) + "\n";
}
void throwingLogger(const char*) {
  throw plat::Exception("log failed");
}

TEST(ReportWarning, LogsAndSwallowsLoggerFailures) {
  warnings.clear();
  // Kept and put back at the end, as this test runs in the shared process and later tests would
  // otherwise meet a throwing logger.
  plat::AssertionLogFn previous = plat::setAssertionLogger(collectWarning);
  plat::reportWarning(plat::AssertionFail("!formats.empty()", "Sdp.cxx", 9));
  // Only the message follows the "Warning: " prefix; the type in brackets that formatFull would
  // add is absent.
  EXPECT_EQ(warnings, "Warning: Assertion '!formats.empty()' failed at Sdp.cxx:9\n");

  plat::setAssertionLogger(throwingLogger);
  // Reporting a warning must not turn into a failure of its own, so what the logger throws stops
  // inside reportWarning.
  EXPECT_NO_THROW(plat::reportWarning(plat::Exception("x")));
  plat::setAssertionLogger(previous);
}

}  // namespace
