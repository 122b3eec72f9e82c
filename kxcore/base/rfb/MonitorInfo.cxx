#include "rfb/MonitorInfo.h"

#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace rfb {

namespace {
void writeStr8(rdr::OutStream& os, const std::string& s) {
  size_t len = s.size() > 255 ? 255 : s.size();
  os.writeU8(uint8_t(len));
  os.writeBytes(s.data(), int(len));
}
}  // namespace

std::string readStr8(rdr::InStream& is) {
  int len = is.readU8();
  char buf[255];
  const void* p = is.readBytes(buf, len);
  return std::string(static_cast<const char*>(p), len);
}

void MonitorInfo::write(rdr::OutStream& os) const {
  os.writeU8(flag1 ? 1 : 0);
  os.writeU8(flag2 ? 1 : 0);
  os.writeU8(0);
  os.writeU8(flag3 ? 1 : 0);
  os.writeU32(number);
  for (uint32_t v : area)
    os.writeU32(v);
  writeStr8(os, id);
  writeStr8(os, name);
  os.writeU8(0);
}

MonitorInfo MonitorInfo::read(rdr::InStream& is) {
  MonitorInfo m;
  m.flag1 = is.readU8() != 0;
  m.flag2 = is.readU8() != 0;
  is.readU8();
  m.flag3 = is.readU8() != 0;
  m.number = is.readU32();
  for (uint32_t& v : m.area)
    v = is.readU32();
  m.id = readStr8(is);
  m.name = readStr8(is);
  readStr8(is);
  return m;
}

}  // namespace rfb
