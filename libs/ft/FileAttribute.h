#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace ft {

// One named attribute of a share entry: a name and an opaque value.
class FileAttribute {
 public:
  FileAttribute() = default;
  // The bytes are copied; len 0 gives no value.
  FileAttribute(const char* name, const void* bytes, int len);

  const std::string& name() const { return name_; }
  const std::vector<uint8_t>& value() const { return value_; }

  // Name as a length byte and at most 255 bytes, value as u32 length and
  // bytes.
  void write(rdr::OutStream& os) const;
  // Replaces name and value. A length with its top bit set reads as 0.
  void read(rdr::InStream& is);

 private:
  std::string name_;
  std::vector<uint8_t> value_;
};

}  // namespace ft
