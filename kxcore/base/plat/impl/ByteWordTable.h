#pragma once

namespace plat {
namespace impl {

inline constexpr int kByteWordSlots = 1634;
// Slots 1-1626: the main list.
inline constexpr int kMainByteWords = 1626;
// First of the seven slots for the last word of a 3-byte group.
inline constexpr int kThreeByteWordSlot = 1627;

extern const char* const kByteWords[kByteWordSlots];

}  // namespace impl
}  // namespace plat
