#pragma once

#include "plat/Exception.h"

// The end-of-data exception of the streams. It lives below rdr because
// plat::File::read raises it at the end of a file; the other stream
// exceptions are in rdr/Exception.h, which includes this one.

namespace rdr {

// No more data can come from the stream ("End of in-memory input stream",
// "End of IO stream", "End of file", ...).
class EndOfStream : public plat::Exception {
 public:
  explicit EndOfStream(const char* text = "EndOfStream") noexcept : plat::Exception(text) {
    setType("EndOfStream");
  }
};

}  // namespace rdr
