#pragma once

#include <cstddef>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// AES-GCM over the library's GCM engine. The incremental form takes whole
// 16-byte blocks per update() except in the last call of a message.
// Library failures raise MbedTlsException named after the failing call.
class AesGcm {
 public:
  enum Mode { kDecrypt = 0, kEncrypt = 1 };

  AesGcm();
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // keyLength 16 or 32.
  void setKey(const unsigned char* key, int keyLength);
  bool hasKey() const;

  // One message at once; input and output may be the same buffer.
  void cryptAndTag(Mode mode, const unsigned char* iv, size_t ivLength, const unsigned char* ad,
                   size_t adLength, const unsigned char* input, unsigned char* output,
                   size_t length, unsigned char* tag, size_t tagLength);

  void start(Mode mode, const unsigned char* iv, size_t ivLength, const unsigned char* ad,
             size_t adLength);
  void update(const unsigned char* input, unsigned char* output, size_t length);
  // tagLength 4 to 16.
  void finish(unsigned char* tag, size_t tagLength);

  // The cipher's logical state, not the library's memory layout: the AES key
  // record (key length u8, key), mode (u8), processed data and additional
  // data lengths (u64 each), the counter block, E(K, Y0) and the GHASH
  // accumulator (16 bytes each).
  void serialize(rdr::OutStream& out) const;
  void unserialize(rdr::InStream& in);

 private:
  struct Impl;
  Impl* impl_;  // owned; wiped before it is freed
};

}  // namespace crypto
