#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/AesKeySchedule.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// AES-EAX (Bellare, Rogaway, Wagner): OMAC1 with tweaks 0 (nonce),
// 1 (header) and 2 (ciphertext), CTR mode, tag N ^ H ^ C. Incremental:
// header and message may come in pieces of any size. One context serves one
// direction; it is wiped when destroyed.
class EaxContext {
 public:
  EaxContext();
  ~EaxContext();
  EaxContext(const EaxContext&) = delete;
  EaxContext& operator=(const EaxContext&) = delete;

  // keyLength 16 or 32; clears the whole context first.
  void setKey(const unsigned char* key, size_t keyLength);
  void start(const unsigned char* nonce, size_t nonceLength);
  void header(const unsigned char* data, size_t length);
  // In place; the ciphertext enters the tag.
  void encrypt(unsigned char* data, size_t length);
  // In place; the ciphertext enters the tag before it is decrypted.
  void decrypt(unsigned char* data, size_t length);
  // tagLength at most 16.
  void finish(unsigned char* tag, size_t tagLength);

  // ctr, keystream, H, C, N, K1, K2 (16 bytes each), the AES key record,
  // then the header, keystream and ciphertext positions (u64 each).
  void serialize(rdr::OutStream& out) const;
  void unserialize(rdr::InStream& in);

 private:
  void wipe();
  void omacAbsorb(unsigned char* state, uint64_t& position, const unsigned char* data,
                  size_t length);
  void omacFinish(unsigned char* state, uint64_t position);
  void ctrXor(unsigned char* data, size_t length);

  unsigned char ctr_[16];        // CTR counter block
  unsigned char keystream_[16];  // E_K(ctr) of the current block
  unsigned char h_[16];          // header OMAC state
  unsigned char c_[16];          // ciphertext OMAC state
  unsigned char n_[16];          // OMAC^0(nonce)
  unsigned char k1_[16];         // CMAC subkeys
  unsigned char k2_[16];
  AesKeySchedule aes_;
  uint64_t headerPos_;     // bytes of the current header block absorbed; 16 = full block waiting
  uint64_t keystreamPos_;  // keystream bytes used; 16 = none left
  uint64_t cipherPos_;     // as headerPos_, for C
};

// One-shot forms over a keyed context. eaxOpen decrypts in place and returns
// 0 when the tag agrees, 1 when it does not (the message is decrypted
// either way).
int eaxSeal(const unsigned char* nonce, size_t nonceLength, const unsigned char* header,
            size_t headerLength, unsigned char* message, size_t messageLength, unsigned char* tag,
            size_t tagLength, EaxContext& context);
int eaxOpen(const unsigned char* nonce, size_t nonceLength, const unsigned char* header,
            size_t headerLength, unsigned char* message, size_t messageLength,
            const unsigned char* tag, size_t tagLength, EaxContext& context);

}  // namespace crypto
