// Duo Auth API answers into the reply reader. A reply it accepts must
// have come with status 200, and the same bytes under a refused status
// must be refused: no body can turn a failed call into a grant.
//
// Input: one selector byte (bits 0-2: the HTTP status, bits 3-4: the
// Content-Type), then the body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "intText/svr/duo/DuoReply.h"
#include "plat/Exception.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "duo reply harness: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  static const int kStatuses[] = {200, 200, 400, 401, 403, 404, 429, 499};
  static const char* const kTypes[] = {"application/json", "application/json; charset=UTF-8",
                                       nullptr, "text/html"};
  int status = kStatuses[data[0] & 7];
  const char* type = kTypes[(data[0] >> 3) & 3];
  const uint8_t* body = data + 1;
  int length = int(size - 1);
  intText::DuoReply reply;
  try {
    reply = intText::readDuoReply(status, body, length, type);
  } catch (plat::Exception&) {
    return 0;
  }
  if (status != 200) fail("accepted a reply of a refused status");
  for (const intText::DuoDevice& d : reply.devices)
    if (d.display.empty() && !d.id.empty()) fail("device without a display text");
  if (!reply.hasDevices && !reply.devices.empty()) fail("devices without an array");
  try {
    intText::readDuoReply(403, body, length, type);
  } catch (plat::Exception&) {
    return 0;
  }
  fail("the same reply accepted under status 403");
}
