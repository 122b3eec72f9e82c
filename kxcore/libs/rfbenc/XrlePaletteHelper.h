#pragma once

#include <cstdint>

namespace rfb {

// The palette of one tile: up to 127 pixel values in order of insertion,
// found again through a small open hash. Once it holds 127 colours nothing
// more is looked up; the size just grows past 127 to say the tile has too
// many colours for a palette.
class XrlePaletteHelper {
 public:
  static constexpr int kMaxSize = 127;
  static constexpr int kHashSize = 1152;  // 1024 start positions + room to probe past them
  static constexpr uint8_t kEmpty = 255;

  XrlePaletteHelper();

  void clear();
  // The colour's index (inserted when new), or 255 once the palette is full.
  int insert(uint32_t v) {
    if (size >= kMaxSize) {
      size++;
      return kEmpty;
    }
    int pos = hashStart(v);
    for (;;) {
      uint8_t i = hash[pos];
      if (i == kEmpty) {
        hash[pos] = uint8_t(size);
        colours[size] = v;
        slots[size] = uint16_t(pos);
        return size++;
      }
      if (colours[i] == v) return i;
      pos++;
    }
  }
  // The colour's index, or -1 when absent.
  int lookup(uint32_t v) const {
    int pos = hashStart(v);
    for (;;) {
      uint8_t i = hash[pos];
      if (i == kEmpty) return -1;
      if (colours[i] == v) return i;
      pos++;
    }
  }
  static int hashStart(uint32_t v) { return int((v ^ (v >> 10) ^ (v >> 20)) & 0x3FF); }

  // 0..127, or more than 127: too many colours (the exact value then means
  // nothing).
  int size = 0;
  uint32_t colours[kMaxSize];

 private:
  uint8_t hash[kHashSize];
  uint16_t slots[kMaxSize];  // hash position of each colour, to clear only those
};

}  // namespace rfb
