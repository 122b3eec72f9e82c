/*
 * Checks the fixed or given message and the type name that the stream exceptions report when they
 * are handled as a plain plat::Exception.
 */
#include "rdr/Exception.h"

#include <gtest/gtest.h>

namespace {

// The exception is held by value as the base class, so whatever a derived class adds is cut off;
// message and type must therefore be stored in the base part to pass.
struct ExceptionCase {
  const char* name;
  plat::Exception e;
  const char* message;
  const char* type;
};

TEST(StreamExceptions, MessagesAndTypes) {
  const ExceptionCase kCases[] = {
      {"end of stream", rdr::EndOfStream("End of in-memory input stream"),
       "End of in-memory input stream", "EndOfStream"},
      {"block", rdr::BlockException(), "Reading from InStream would block", ""},
      {"too long", rdr::StringTooLongException(), "String exceeds maximum length",
       "StringTooLongException"},
      {"full", rdr::OutStreamFull(), "OutStream full", "OutStreamFull"},
      {"end of msg", rdr::EndOfMsg(), "End of message", "EndOfMsg"},
      {"frame", rdr::FrameException("FramedInStream::endMsg: data left in msg"),
       "FramedInStream::endMsg: data left in msg", "FrameException"},
      {"pipe", rdr::PipeException(), "Stream closed for writing", "PipeException"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.e.message(), c.message);
    EXPECT_STREQ(c.e.type(), c.type);
  }
}

}  // namespace
