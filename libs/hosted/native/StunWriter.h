#pragma once

#include "rdr/FixedMemOutStream.h"

namespace hosted {

// A stream over a 1500-byte buffer of its own, for one STUN or TURN message
// at a time: a fresh writer per message, so the message starts at data().
// Writing past the end raises rdr::OutStreamFull "OutStream full".
class StunWriter : public rdr::FixedMemOutStream {
 public:
  static constexpr int kCapacity = 1500;

  // The base gets the buffer's address only; it writes nothing before the
  // member exists.
  StunWriter() : rdr::FixedMemOutStream(buffer_, kCapacity) {}
  ~StunWriter() override;
  StunWriter(const StunWriter&) = delete;
  StunWriter& operator=(const StunWriter&) = delete;

  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(buffer_); }

 private:
  alignas(4) char buffer_[kCapacity];
};

}  // namespace hosted
