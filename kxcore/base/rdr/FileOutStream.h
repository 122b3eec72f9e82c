#pragma once

#include <stdio.h>

#include "plat/File.h"
#include "rdr/BufferedNBOutStream.h"

namespace rdr {

// Writes a C stdio file; any short write throws "writing to file failed".
class FileOutStream : public BufferedNBOutStream {
 public:
  // Opens path for writing (plat::File flags).
  FileOutStream(const char* path, int flags);
  explicit FileOutStream(FILE* file = nullptr, bool owned = true);
  // Flushes (failures ignored), then closes the file.
  ~FileOutStream() override;

  void open(const char* path, int flags);
  void take(FILE* file, bool owned);
  int spaceAvailable() override { return 2147483647; }
  plat::File& getFile() { return file; }

 protected:
  int writeData(const void* data, int len, bool wait) override;

  plat::File file;
};

}  // namespace rdr
