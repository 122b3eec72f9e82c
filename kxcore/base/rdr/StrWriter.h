#pragma once

#include "rdr/OutStream.h"

namespace rdr {

// Appends text to an output stream and keeps a NUL just after it (not
// counted in the stream's length), so the stream's bytes always read as a C
// string.
class StrWriter {
 public:
  // out is not owned and must outlive the writer.
  explicit StrWriter(OutStream& out) : out(&out) {}

  // len < 0: the whole text; else at most len bytes, stopping before a NUL.
  void write(const char* text, int len = -1);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // ch n times (n <= 0: nothing); from 128 on as UTF-8.
  void repeat(int ch, int n);

 private:
  void terminate();

  OutStream* out;  // not owned
};

}  // namespace rdr
