#pragma once

#include <cstdint>

#include "plat/MBuf.h"
#include "plat/String.h"
#include "rdr/InStream.h"

namespace rdr {
class OutStream;
}

namespace crypto {

// Input stream over the records of a TaggedOutStream: nothing of a record
// becomes readable before its tag has been checked. The variants supply
// startMessage(), addData() and checkTag().
class TaggedInStream : public rdr::InStream {
 public:
  static constexpr int MAX_TAG_LEN = 64;

  // Told when a deferred tag decision has been delivered.
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void tagDecided(TaggedInStream* stream) = 0;
  };

  ~TaggedInStream() override;

  // Plaintext bytes consumed since construction.
  uint64_t pos() override {
    return posBase_ + uint64_t(ptr - reinterpret_cast<const char*>(bufferStart()));
  }
  bool overrun(int itemSize) override;

  // True while authenticated data is readable or retained, or a record is
  // half read: the owner must not switch streams then.
  bool pending() const;

  // Delivers a deferred tag decision: null releases the record, a text
  // makes every later read fail with it.
  void decideTag(const char* errorText);

  // The complete state, for a freshly made stream of the same variant in
  // another process.
  void serialize(rdr::OutStream& out);
  void unserialize(rdr::InStream& in);

  Callback* cb = nullptr;  // not owned; set by the owner before deferring

 protected:
  // bufSize 0 means 16800. A cipher buffer keeps the ciphertext of the
  // current record apart from the plaintext (AES-GCM decrypts whole blocks).
  TaggedInStream(rdr::InStream* underlying, int tagLen, int bufSize, bool hasCipherBuffer);

  virtual void startMessage(const unsigned char* header, int length) = 0;
  // New body bytes at data (the plaintext area, or the cipher buffer).
  virtual void addData(unsigned char* data, int length) = 0;
  // Throws on a wrong tag; false defers the decision to decideTag().
  virtual bool checkTag(const unsigned char* tag) = 0;
  virtual void serializeCipher(rdr::OutStream& out) = 0;
  virtual void unserializeCipher(rdr::InStream& in) = 0;

  // For variants with a cipher buffer: where the next plaintext goes, and
  // the bookkeeping of the current record.
  unsigned char* plainEnd() { return const_cast<unsigned char*>(endBytes()) + pendingPlain_; }
  int plainRoom() const { return bufSize_ - int(endBytes() - bufferStart()) - int(pendingPlain_); }
  void addPending(int n) { pendingPlain_ += uint32_t(n); }
  unsigned char* cipherBuffer() { return cipherBuffer_.data(); }
  uint32_t cipherFill() const { return cipherFill_; }
  uint32_t msgRemaining() const { return msgRemaining_; }
  bool inMsg() const { return inMsg_; }
  int tagLen() const { return tagLen_; }

 private:
  unsigned char* bufferStart() { return buffer_.data(); }
  const unsigned char* bufferStart() const { return buffer_.data(); }
  const unsigned char* endBytes() const { return reinterpret_cast<const unsigned char*>(end); }
  void compact();
  void release();
  void serializePtrOut(rdr::OutStream& out, const char* p);
  uint32_t serializePtrIn(rdr::InStream& in);

  rdr::InStream* underlying_;  // not owned; outlives this
  int tagLen_;
  int bufSize_;
  uint64_t posBase_ = 0;              // bytes dropped from the front of the buffer
  uint32_t msgRemaining_ = 0;         // body bytes of the record still to take from underlying
  uint32_t pendingPlain_ = 0;         // plaintext behind end, not yet released
  uint32_t cipherFill_ = 0;           // ciphertext of the record in the cipher buffer
  plat::MBuf<unsigned char> buffer_;  // secure
  plat::MBuf<unsigned char> cipherBuffer_;  // secure; empty without a cipher buffer
  bool hasCipherBuffer_;
  bool inMsg_ = false;
  bool decisionPending_ = false;
  plat::String decisionError_;  // set: every read fails with it
};

}  // namespace crypto
