#pragma once

#include <string>

#include "rdr/Exception.h"
#include "rdr/InStream.h"

namespace svr::impl {

// Collects the rest of a channel message into out over as many calls as its
// arrival takes (a checkpoint after each piece, so nothing is read twice);
// false while more is to come. A body above limit is rdr::OutStreamFull.
inline bool collectBody(rdr::InStream& in, std::string& out, size_t limit) {
  try {
    for (;;) {
      if (in.atEnd()) return true;
      if (in.nUnread() == 0 && !in.check(false, 1)) return false;
      const int n = in.nUnread();
      if (out.size() + size_t(n) > limit) {
        out.clear();
        throw rdr::OutStreamFull();
      }
      out.append(static_cast<const char*>(in.advance(n)), size_t(n));
      in.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    return false;
  }
}

}  // namespace svr::impl
