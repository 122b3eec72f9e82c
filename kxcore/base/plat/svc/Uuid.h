#pragma once

#include <compare>
#include <cstdint>

namespace plat {

// 128-bit identifier: 16 bytes in text order. Default-constructed it is the
// nil identifier (all zero).
class Uuid {
 public:
  static constexpr int kSize = 16;

  Uuid() = default;

  // A random version-4 identifier from the process's random generator.
  static Uuid generate();
  // bytes (16) with the version-4 and variant bits set.
  static Uuid fromBytes(const uint8_t* bytes);

  // New owned text (delete[]): 32 lower-case hex digits, with withDashes
  // '-' before bytes 4, 6, 8 and 10 (the 36-character 8-4-4-4-12 form).
  char* toString(bool withDashes = true) const;

  // Null or empty: the nil identifier. Otherwise 16 times an optional '-'
  // and two hex digits of either case, then the end of the text. out is
  // unchanged on failure.
  static bool tryParse(Uuid& out, const char* text);
  // The same, raising Exception "Invalid Uuid '%s'".
  static Uuid parse(const char* text);

  const uint8_t* bytes() const { return bytes_; }
  bool isNil() const;

  // Byte-wise over the 16 bytes.
  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;

 private:
  uint8_t bytes_[kSize] = {};
};

}  // namespace plat
