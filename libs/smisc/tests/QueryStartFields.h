#pragma once

// The fields of a "start" message as the UI program reads them, for the
// query-connect tests and the test UI program. A short body raises
// rdr::BlockException part way.

#include <cstdint>
#include <string>

#include "rdr/InStream.h"

namespace smisc_test {

struct StartFields {
  std::string user;
  std::string label;
  unsigned timeout = 0;
  std::string message;
  std::string perms;
  unsigned viewOnly = 0;
};

inline StartFields readStartFields(rdr::InStream& in) {
  StartFields s;
  s.user = in.readStdString8();
  s.label = in.readStdString8();
  s.timeout = in.readU16();
  const uint32_t len = in.readU32();
  for (uint32_t i = 0; i < len; i++)
    s.message.push_back(char(in.readU8()));
  s.perms = in.readStdString8();
  s.viewOnly = in.readU8();
  return s;
}

}  // namespace smisc_test
