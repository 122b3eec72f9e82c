#pragma once

#include <array>
#include <cstdint>

// The instruction words of a compiled plat::Regex. A negative word is a jump
// to the index it negates; every other word is an operation followed by its
// operands. Reaching the end of the program is a match.

namespace plat {
namespace impl {

enum RegexOp : int32_t {
  kOpAnyButLineBreak = 1,   // '.' without dotAll: not CR, LF, U+2028, U+2029
  kOpAny = 2,               // any character
  kOpChar = 3,              // code point: that character
  kOpCharFold = 4,          // code point: that character, ASCII letters of either case
  kOpInRanges = 5,          // n, then n (low, high) pairs: inside one of them
  kOpNotInRanges = 6,       // n, then n pairs: inside none of them
  kOpLineStart = 11,        // ^
  kOpLineEnd = 12,          // $
  kOpWordBoundary = 13,     // \b
  kOpNotWordBoundary = 14,  // \B
  kOpFork = 21,             // target: try target first, then the next word
  kOpForkLazy = 22,         // target: try the next word first, then target
  kOpSave = 23,             // slot: store the position
  kOpGroupSave = 24,        // slot, count: store in slot, clear the count slots after it
  kOpGroupClear = 25,       // slot, count: clear count slots from slot on
};

// Words taken by the operation at pc, operands included.
inline int32_t regexOpLength(const int32_t* pc) {
  switch (*pc) {
    case kOpChar:
    case kOpCharFold:
    case kOpFork:
    case kOpForkLazy:
    case kOpSave:
      return 2;
    case kOpInRanges:
    case kOpNotInRanges:
      return 2 + 2 * pc[1];
    case kOpGroupSave:
    case kOpGroupClear:
      return 3;
    default:
      return 1;
  }
}

// (low, high) pairs of the class escapes \d, \w and \s.
inline constexpr std::array<int32_t, 2> kRegexDigitRanges = {0x30, 0x39};
inline constexpr std::array<int32_t, 8> kRegexWordRanges = {0x30, 0x39, 0x41, 0x5A,
                                                            0x5F, 0x5F, 0x61, 0x7A};
inline constexpr std::array<int32_t, 22> kRegexSpaceRanges = {
    0x09,   0x0D,   0x20,   0x20,   0xA0,   0xA0,   0x1680, 0x1680, 0x180E, 0x180E, 0x2000,
    0x200A, 0x2028, 0x2029, 0x202F, 0x202F, 0x205F, 0x205F, 0x3000, 0x3000, 0xFEFF, 0xFEFF};

}  // namespace impl
}  // namespace plat
