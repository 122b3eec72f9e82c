#include "hosted/PackageWriter.h"

#include <cstring>

#include "rdr/FileOutStream.h"
#include "rdr/OutStream.h"

namespace hosted {

void PackageWriter::addSection(const char* name, const void* data, int len) {
  PLAT_ASSERT(name);
  sections_[name] = plat::MBuf<unsigned char>(static_cast<const unsigned char*>(data), len);
}

void PackageWriter::write(rdr::OutStream& out) const {
  uint64_t total = 8 + 12;
  for (const auto& [name, data] : sections_)
    total += 8 + name.size() + uint64_t(data.length());
  static const uint8_t kStart[4] = {0x2E, 0xBE, 0xDE, 0xE0};
  static const uint8_t kEnd[4] = {0xF1, 0x04, 0xEA, 0xCE};
  out.writeBytes(kStart, 4);
  out.writeU32(uint32_t(total));
  for (const auto& [name, data] : sections_) {
    out.writeU32(uint32_t(name.size()));
    out.writeBytes(name.data(), int(name.size()));
    out.writeU32(uint32_t(data.length()));
    out.writeBytes(data.data(), data.length());
  }
  out.writeU32(0);
  out.writeU32(uint32_t(total));
  out.writeBytes(kEnd, 4);
  out.flush();
}

void PackageWriter::writeToFile(const char* path) const {
  rdr::FileOutStream out(path, 0);
  write(out);
}

}  // namespace hosted
