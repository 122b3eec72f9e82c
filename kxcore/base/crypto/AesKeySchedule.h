#pragma once

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// The AES block function in the encrypt direction, for modes built on it
// (EAX). Keeps the key so that the state record is the key itself, not the
// library's in-memory schedule.
class AesKeySchedule {
 public:
  AesKeySchedule();
  ~AesKeySchedule();
  AesKeySchedule(const AesKeySchedule&) = delete;
  AesKeySchedule& operator=(const AesKeySchedule&) = delete;

  // keyLength 16 or 32 bytes.
  void setKey(const unsigned char* key, int keyLength);
  // Forgets the key (wiped).
  void clear();
  bool hasKey() const;
  int keyLength() const;

  // in and out may be the same block. Needs a key.
  void encryptBlock(const unsigned char in[16], unsigned char out[16]) const;

  // Record: key length (u8: 0 without a key, 16 or 32), then the key bytes.
  void serialize(rdr::OutStream& out) const;
  // Any other length raises "Bad AES key length in cipher state".
  void unserialize(rdr::InStream& in);

 private:
  struct Impl;
  Impl* impl_;  // owned; wiped before it is freed
};

}  // namespace crypto
