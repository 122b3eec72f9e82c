#pragma once

// One named message as a channel's peer writes it: the name with its
// length byte and the body, in frames with a 16-bit header whose top bit
// marks the last.

#include <string>

#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

namespace rdrtest {

inline std::string wireMessage(const std::string& name, const std::string& body) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeString8(name.c_str());
  out.writeBytes(body.data(), int(body.size()));
  out.endMsg(false);
  return std::string(mem.data(), size_t(mem.length()));
}

}  // namespace rdrtest
