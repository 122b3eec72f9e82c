#pragma once

#include <cstdint>
#include <vector>

#include "kxutil/SecNums.h"
#include "plat/MBuf.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

// One parameter record of a viewer's cipher-suite offer (for instance a
// hint naming a pre-shared key), meaningful to the cipher factories only.
// On the wire: u8 name length and name, u16 data length and data, then the
// suites the record is meant for (u16 count, u16 each).
struct CipherParam {
  static constexpr int kMaxNameBytes = 31;

  CipherParam();
  ~CipherParam();
  CipherParam(const CipherParam&) = default;
  CipherParam& operator=(const CipherParam&) = default;
  CipherParam(CipherParam&&) noexcept = default;
  CipherParam& operator=(CipherParam&&) noexcept = default;

  // A name longer than kMaxNameBytes is cut on a UTF-8 character boundary.
  void read(rdr::InStream& is);
  void write(rdr::OutStream& os) const;
  // Stores name as read would: cut to kMaxNameBytes on a character boundary.
  void setName(const char* text);

  plat::String name;
  plat::MBuf<uint8_t> data;  // secure
  kxutil::SecNums suites;
};

// The records of one offer, in the viewer's order; u16 count on the wire.
class CipherParams : public std::vector<CipherParam> {
 public:
  // Appends the records read.
  void read(rdr::InStream& is);
  // Plainly a caller error with 65536 or more records.
  void write(rdr::OutStream& os) const;
};

}  // namespace rfb
