#include "rfb/CipherParams.h"

#include <cstring>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace rfb {

CipherParam::CipherParam() {
  data.setSecure(true);
}

CipherParam::~CipherParam() = default;

void CipherParam::setName(const char* text) {
  if (!text) text = "";
  int count = int(std::strlen(text));
  if (count > kMaxNameBytes) {
    count = kMaxNameBytes;
    // The first byte dropped must begin a character.
    while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
      count--;
  }
  name = plat::String(text, count);
}

void CipherParam::read(rdr::InStream& is) {
  int nameLen = is.readU8();
  char nameBytes[256];
  is.readFixed(reinterpret_cast<char*>(nameBytes), nameLen);
  nameBytes[nameLen] = 0;
  int dataLen = is.readU16();
  plat::MBuf<uint8_t> bytes(dataLen);
  if (dataLen > 0) is.readFixed(reinterpret_cast<char*>(bytes.data()), dataLen);
  kxutil::SecNums nums;
  nums.read(is);
  // Nothing changes until the whole record is there.
  setName(nameBytes);
  data = std::move(bytes);
  data.setSecure(true);
  suites = std::move(nums);
}

void CipherParam::write(rdr::OutStream& os) const {
  size_t nameLen = name.isNull() ? 0 : std::strlen(name.get());
  if (nameLen > 255) nameLen = 255;
  os.writeU8(uint8_t(nameLen));
  os.writeBytes(name.str(), int(nameLen));
  PLAT_ASSERT(data.length() < 65536);
  os.writeU16(uint16_t(data.length()));
  os.writeBytes(data.data(), data.length());
  suites.write(os);
}

void CipherParams::read(rdr::InStream& is) {
  int count = is.readU16();
  CipherParams records;
  records.resize(size_t(count));
  for (CipherParam& p : records)
    p.read(is);
  for (CipherParam& p : records)
    push_back(std::move(p));
}

void CipherParams::write(rdr::OutStream& os) const {
  PLAT_ASSERT(size() < 65536);
  os.writeU16(uint16_t(size()));
  for (const CipherParam& p : *this)
    p.write(os);
}

}  // namespace rfb
