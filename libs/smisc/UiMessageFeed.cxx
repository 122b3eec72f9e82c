#include "smisc/UiMessageFeed.h"

#include <climits>

#include "plat/Exception.h"
#include "rdr/MemInStream.h"

namespace smisc {

bool feedUiMessage(io::MsgIpc::Reader& reader, const char* name, const void* body, size_t size) {
  if (size > size_t(INT_MAX)) return false;
  rdr::MemInStream in(body, int(size));
  try {
    return reader.processMsg(name, in, reader.getIpc());
  } catch (plat::Exception&) {
    return false;
  }
}

}  // namespace smisc
