#pragma once

#include "hosted/PackageReader.h"

namespace rdr {
class OutStream;
}

namespace hosted {

class PackageWriter {
 public:
  // Copies the bytes, replacing those of a section of that name.
  void addSection(const char* name, const void* data, int len);
  // The whole package, sections in name order; flushes the stream.
  void write(rdr::OutStream& out) const;
  void writeToFile(const char* path) const;

 private:
  PackageSections sections_;
};

}  // namespace hosted
