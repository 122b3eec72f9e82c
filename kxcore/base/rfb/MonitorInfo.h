#pragma once

#include <cstdint>
#include <string>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

// One monitor as the server's monitor selection describes it. The meaning
// of the flags, the number and the area is the selection's; this type only
// carries them.
struct MonitorInfo {
  bool flag1 = false;
  bool flag2 = false;
  bool flag3 = false;
  uint32_t number = 0;
  uint32_t area[4] = {0, 0, 0, 0};
  std::string id;    // the value used in selection requests
  std::string name;  // display text

  // The wire form: u8 flag1, u8 flag2, u8 0, u8 flag3, u32 number, four u32
  // area values, str8 id, str8 name, empty str8. Texts are cut at 255 bytes.
  void write(rdr::OutStream& os) const;
  // The reserved fields are ignored; a flag byte other than 0 is true.
  static MonitorInfo read(rdr::InStream& is);

  bool operator==(const MonitorInfo&) const = default;
};

// A str8: u8 length, then the bytes.
std::string readStr8(rdr::InStream& is);

}  // namespace rfb
