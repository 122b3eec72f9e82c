#include "rdr/StrWriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plat/String.h"
#include "plat/utf8.h"

namespace rdr {

void StrWriter::terminate() {
  if (out->getEnd() - out->getPtr() < 1) out->overrun(1, 1);
  *out->getPtr() = 0;
}

void StrWriter::write(const char* text, int len) {
  out->writeBytes(text, plat::strLenMax(text, len < 0 ? -1 : len));
  terminate();
}

void StrWriter::printf(const char* format, ...) {
  int guess = plat::strLen(format);
  for (;;) {
    if (out->getEnd() - out->getPtr() < guess + 1) out->overrun(guess + 1, 1);
    int room = int(out->getEnd() - out->getPtr());
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out->getPtr(), room, format, args);
    va_end(args);
    if (n < 0) {
      // The formatter failed: more room will not help beyond a point.
      if (guess > (1 << 29)) throw plat::Exception("StrWriter::printf: formatting failed");
      guess = guess ? guess * 2 : 16;
    } else if (n >= room) {
      guess = n;
    } else {
      out->setptr(out->getPtr() + n);
      return;
    }
  }
}

void StrWriter::repeat(int ch, int n) {
  if (n <= 0) return;
  char form[4];
  int size = 1;
  if (ch < 128) {
    form[0] = char(ch);
  } else {
    char* cursor = form;
    plat::utf8Encode(ch, cursor);
    size = int(cursor - form);
  }
  for (int i = 0; i < n; i++)
    out->writeBytes(form, size);
  terminate();
}

}  // namespace rdr
