#include "plat/svc/ObfPasswd.h"

#include <atomic>
#include <cstring>

#include "crypto/DesKeySchedule.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace plat {

namespace {

constexpr int kBlock = 8;
constexpr int kMaxStreamLength = 512;
const unsigned char kMarker[4] = {'U', 'T', 'F', '8'};

// Held as one word so a reader never sees half a key.
std::atomic<uint64_t> obfuscationKey{0x5c1e9a73d4208bf6ull};

void loadKey(uint8_t key[8]) {
  uint64_t k = obfuscationKey.load(std::memory_order_relaxed);
  for (int i = 0; i < 8; i++)
    key[i] = uint8_t(k >> (56 - 8 * i));
}

// Runs every block of data through DES with the obfuscation key.
void cryptBlocks(unsigned char* data, int len, bool encrypt) {
  uint8_t key[8];
  loadKey(key);
  crypto::DesKeySchedule schedule;
  if (encrypt)
    schedule.setEncryptKey(key);
  else
    schedule.setDecryptKey(key);
  secureZero(key, sizeof key);
  for (int i = 0; i + kBlock <= len; i += kBlock)
    crypto::desCryptBlock(schedule, data + i, data + i);
}

}  // namespace

void setObfuscationKey(const uint8_t key[8]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; i++)
    k = k << 8 | key[i];
  obfuscationKey.store(k, std::memory_order_relaxed);
}

void getObfuscationKey(uint8_t key[8]) {
  loadKey(key);
}

void obfuscatePasswd(MBuf<unsigned char>& out, const char* passwd) {
  out.setSecure(true);
  out.clear();
  if (!passwd) return;
  const int len = strLen(passwd);
  bool high = false;
  for (int i = 0; i < len; i++)
    high = high || (unsigned char)passwd[i] >= 0x80;
  const int padded = len == 0 ? kBlock : (len + kBlock - 1) / kBlock * kBlock;
  const int total = padded + (high ? 4 : 0);
  unsigned char* data = new unsigned char[total]();
  out.replaceBuf(total, data);
  memcpy(data, passwd, len);
  cryptBlocks(data, padded, true);
  if (high) memcpy(data + padded, kMarker, sizeof kMarker);
}

String deobfuscatePasswd(const MBuf<unsigned char>& obfuscated) {
  int len = obfuscated.length();
  if (len == 0) return String();
  const unsigned char* bytes = obfuscated.data();
  if (len % kBlock == 4 && memcmp(bytes + len - 4, kMarker, 4) == 0) len -= 4;
  if (len % kBlock != 0) throw Exception("bad obfuscated password length");
  char* text = new char[len + 1];
  memcpy(text, bytes, len);
  cryptBlocks(reinterpret_cast<unsigned char*>(text), len, false);
  text[len] = 0;  // the zero padding ends the password
  return String::adopt(text);
}

void writeObfPasswd(rdr::OutStream& out, const char* passwd) {
  MBuf<unsigned char> buf;
  obfuscatePasswd(buf, passwd);
  if (buf.length() > kMaxStreamLength) throw Exception("writeObfPasswd: password too long");
  out.writeU16(uint16_t(buf.length()));
  out.writeBytes(buf.data(), buf.length());
}

String readObfPasswd(rdr::InStream& in) {
  const int len = in.readU16();
  if (len > kMaxStreamLength) throw Exception("readObfPasswd: password too long");
  if (len == 0) return String();
  MBuf<unsigned char> buf(len);  // secure
  const void* p = in.readBytes(buf.data(), len);
  if (p != buf.data()) memcpy(buf.data(), p, len);
  return deobfuscatePasswd(buf);
}

}  // namespace plat
