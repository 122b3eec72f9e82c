#include "rfb/protocolErrors.h"

#include <cstdarg>

#include "plat/Exception.h"

namespace rfb {

void throwProtocolError(const char* format, ...) {
  plat::ProtocolError e(nullptr);
  va_list args;
  va_start(args, format);
  e.appendVf(format, args);
  va_end(args);
  throw e;
}

}  // namespace rfb
