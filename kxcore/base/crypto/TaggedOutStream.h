#pragma once

#include <cstdint>

#include "plat/MBuf.h"
#include "rdr/OutStream.h"

namespace rdr {
class InStream;
}

namespace crypto {

// Output stream that cuts its plaintext into authenticated records and
// writes them to an underlying stream: u16 body length L, L body bytes
// (plaintext or ciphertext), tag. A record ends where the buffer fills up
// or the owner flushes; empty records are never sent. The variants supply
// seal().
class TaggedOutStream : public rdr::OutStream {
 public:
  ~TaggedOutStream() override;

  uint64_t length() override { return total_ + uint64_t(plainLen()); }
  // Seals the current record, then flushes the underlying stream.
  void flush() override;
  rdr::OutStream* innermost() override { return underlying_->innermost(); }
  // Plaintext bytes that can be written and flushed without waiting.
  int spaceAvailable() override;
  // Seals what is written before the underlying stream closes.
  bool closeWrite() override;
  int overrun(int itemSize, int nItems) override;

  // Closes the current record (nothing when it is empty).
  void flushMessage();

  // The complete state, for a freshly made stream of the same variant in
  // another process: bufSize, total, unsealed plaintext, then the cipher.
  void serialize(rdr::OutStream& out);
  void unserialize(rdr::InStream& in);

  int bufSize() const { return bufSize_; }
  int tagLen() const { return tagLen_; }

 protected:
  // bufSize 0 means 6600.
  TaggedOutStream(rdr::OutStream* underlying, int bufSize, int tagLen);

  // Computes the tag of the record (header = the 2 length bytes) into tag,
  // encrypting the body in place where the variant encrypts.
  virtual void seal(const unsigned char* header, unsigned char* body, int length,
                    unsigned char* tag) = 0;
  virtual void serializeCipher(rdr::OutStream& out) = 0;
  virtual void unserializeCipher(rdr::InStream& in) = 0;

  // Plaintext of the current, unsealed record.
  int plainLen() const { return int(ptr - reinterpret_cast<const char*>(buffer_.data())) - 2; }

 private:
  void resetWindow();

  rdr::OutStream* underlying_;  // not owned; outlives this
  int bufSize_;
  uint64_t total_ = 0;  // plaintext already sealed and written
  int tagLen_;
  plat::MBuf<unsigned char> buffer_;  // secure: header, body, tag of one record
};

}  // namespace crypto
