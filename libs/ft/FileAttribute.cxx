#include "ft/FileAttribute.h"

#include <cstring>

#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace ft {

FileAttribute::FileAttribute(const char* name, const void* bytes, int len) : name_(name) {
  if (len > 0) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    value_.assign(p, p + len);
  }
}

void FileAttribute::write(rdr::OutStream& os) const {
  const size_t nameLen = name_.size() > 255 ? 255 : name_.size();
  os.writeU8(uint8_t(nameLen));
  os.writeBytes(name_.data(), int(nameLen));
  os.writeU32(uint32_t(value_.size()));
  os.writeBytes(value_.data(), int(value_.size()));
}

void FileAttribute::read(rdr::InStream& is) {
  name_ = is.readStdString8();
  uint32_t len = is.readU32();
  // A length with the top bit set would be negative to the original
  // sender; it carries no bytes.
  if (len & 0x80000000u) len = 0;
  // Grown as the bytes arrive, so a length beyond the data allocates no
  // more than what came: the message ends first.
  value_.clear();
  uint8_t chunk[4096];
  while (value_.size() < len) {
    const int n = int(len - value_.size() > sizeof chunk ? sizeof chunk : len - value_.size());
    const auto* p = static_cast<const uint8_t*>(is.readBytes(chunk, n));
    value_.insert(value_.end(), p, p + n);
  }
}

}  // namespace ft
