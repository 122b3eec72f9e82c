#pragma once

#include <cstdint>

namespace crypto {

// The round subkeys of one single-DES key in one direction (FIPS 46-3). Only
// the RFB password challenge and the obfuscation of stored passwords use
// DES; it offers single-block processing and nothing else.
//
// Key bit order: the bits of each key byte are taken in reverse, bit 0 of a
// byte being the first (most significant) key bit of that byte in FIPS
// numbering, as the RFB password scheme builds its keys. Parity bits are
// ignored.
class DesKeySchedule {
 public:
  DesKeySchedule() { clear(); }
  DesKeySchedule(const DesKeySchedule& other) = default;
  DesKeySchedule& operator=(const DesKeySchedule& other) = default;
  ~DesKeySchedule() { clear(); }

  void setEncryptKey(const uint8_t key[8]);
  void setDecryptKey(const uint8_t key[8]);
  // Wipes the subkeys.
  void clear();

 private:
  friend void desCryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]);
  uint32_t subkeys_[32];
};

// One DES block in the schedule's direction; in and out may be the same.
void desCryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]);

}  // namespace crypto
