#pragma once

#include <cstdint>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

// An ordered list of numbers naming security types or cipher suites, as the
// RFB security layer offers, reads and tests them. Duplicates are allowed.
// On the wire: a 16-bit count, then each number as 16 bits (big-endian);
// numbers are held in 32 bits, but only their low 16 bits travel.
class SecNums : public std::vector<uint32_t> {
 public:
  bool contains(uint32_t n) const;
  // Removes every occurrence; the rest keep their order.
  void remove(uint32_t n);
  // The list must have fewer than 65536 entries.
  void write(rdr::OutStream& out) const;
  // Replaces the list. A stream that runs dry raises its exception and
  // leaves the entries read so far.
  void read(rdr::InStream& in);
};

}  // namespace rfb
