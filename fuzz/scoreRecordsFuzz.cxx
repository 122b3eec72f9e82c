// Fuzz harness of the server core's record readers: the connection record
// (score::ConnInfo) and the status node record (score::StatusDbNode). The
// first byte picks the reader; the rest is its input. Whatever a reader
// accepts must write back to a record that reads again the same way.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "score/ConnInfo.h"
#include "score/StatusDbNode.h"

namespace {

template <typename Record>
std::string written(const Record& r) {
  rdr::MemOutStream out;
  r.write(out);
  return std::string(out.data(), size_t(out.length()));
}

void connInfo(const uint8_t* data, size_t size) {
  score::ConnInfo info;
  rdr::MemInStream in(data, int(size));
  try {
    info.read(in);
  } catch (const plat::Exception&) {
    return;
  }
  // Texts end at a NUL byte, so compare a second round with the first.
  std::string once = written(info);
  score::ConnInfo again;
  rdr::MemInStream in2(once.data(), int(once.size()));
  again.read(in2);
  if (written(again) != once || size_t(in2.pos()) != once.size()) abort();
}

void statusNode(const uint8_t* data, size_t size) {
  score::StatusDbNode node;
  rdr::MemInStream in(data, int(size));
  try {
    node.read(in, nullptr);
  } catch (const plat::Exception&) {
    return;
  }
  // Repeated keys collapse, so compare a second round with the first.
  std::string once = written(node);
  score::StatusDbNode again;
  rdr::MemInStream in2(once.data(), int(once.size()));
  again.read(in2, nullptr);
  if (written(again) != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  if (data[0] & 1)
    statusNode(data + 1, size - 1);
  else
    connInfo(data + 1, size - 1);
  return 0;
}
