#pragma once

#include <stdio.h>

#include "plat/File.h"
#include "rdr/BufferedInStream.h"

namespace rdr {

// Reads a C stdio file ("End of file" at its end). Not rewindable: what was
// read is dropped at the next refill.
class FileInStream : public BufferedInStream {
 public:
  // Opens path for reading (plat::File flags; raises "Error opening ...").
  FileInStream(const char* path, int flags);
  // An already open file, fclose'd at the end when owned.
  explicit FileInStream(FILE* file = nullptr, bool owned = true);

  void open(const char* path, int flags);
  void take(FILE* file, bool owned);
  plat::File& getFile() { return file; }

 protected:
  int readData(void* buf, int len) override;

  plat::File file;
};

}  // namespace rdr
