#pragma once

// One UI message body handed to a module's reader the way the UI channel
// hands it over, for the fuzz harness and the readers' tests.

#include <cstddef>

#include "io/MsgIpc.h"

namespace smisc {

// body: the bytes after the message name. True when the reader took the
// message; false when the body ran short or the reader raised
// plat::Exception (the channel would close). Anything else the reader
// throws is a fault and passes through.
bool feedUiMessage(io::MsgIpc::Reader& reader, const char* name, const void* body, size_t size);

}  // namespace smisc
