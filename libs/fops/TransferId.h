#pragma once

#include <cstdint>
#include <cstdio>

#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace fops {

// A transfer's id, chosen by the viewer: two u32 on the wire (first, then
// second), kept as one 64-bit value (first in the low half).
class TransferId {
 public:
  TransferId() = default;
  TransferId(uint32_t first, uint32_t second) : value_(uint64_t(second) << 32 | first) {}

  uint32_t first() const { return uint32_t(value_); }
  uint32_t second() const { return uint32_t(value_ >> 32); }
  uint64_t value() const { return value_; }
  bool operator==(const TransferId& other) const = default;

  static TransferId read(rdr::InStream& in) {
    uint32_t first = in.readU32();
    uint32_t second = in.readU32();
    return TransferId(first, second);
  }
  void write(rdr::OutStream& out) const {
    out.writeU32(first());
    out.writeU32(second());
  }

  // "first.second" for logs.
  struct Text {
    char str[24];
    const char* c_str() const { return str; }
  };
  Text text() const {
    Text t;
    snprintf(t.str, sizeof t.str, "%u.%u", first(), second());
    return t;
  }

 private:
  uint64_t value_ = 0;
};

}  // namespace fops
