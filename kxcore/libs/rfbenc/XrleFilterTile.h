#pragma once

#include <cstdint>

namespace rfb {

struct XrleTileState;

// Filter flags: the predictor in bits 0-1, the colour transform in bit 4.
inline constexpr uint8_t kXrlePredictNone = 0;
inline constexpr uint8_t kXrlePredictLeft = 1;
inline constexpr uint8_t kXrlePredictAbove = 2;
inline constexpr uint8_t kXrlePredictGradient = 3;
inline constexpr uint8_t kXrleColourTransform = 0x10;

// Vector instruction sets the filter and the 3-byte packing may use,
// narrowest first.
enum class XrleSimd { kNone, kSse2, kAvx2 };
// The widest this processor runs.
XrleSimd xrleCpuSimd();
// Caps what the tile coder uses from now on, so that tests can compare each
// level with the portable code; returns the cap before.
XrleSimd xrleLimitSimd(XrleSimd cap);

// Chooses the prediction filter of a raw tile by the summed magnitude of
// the bytes each candidate leaves, and points state.filtered at the chosen
// bytes (the tile itself, or one of the state's candidate buffers). The
// pixels are 1, 2 or 4 bytes; 1-byte tiles are not filtered. The colour
// transform needs the byte positions of 8-bit red, green and blue and of the
// spare byte in 4-byte pixels (-1 when they are not known). Returns the
// flags.
uint8_t xrleFilterTile(int w, int h, int bytesPerPixel, XrleTileState& state, int redIndex,
                       int greenIndex, int blueIndex, int spareIndex);

// Copies the w x h tile of 4-byte pixels at src (rows stride pixels apart,
// straight from the frame) into state.pixels with the bits of spareMask
// cleared. When the state's colour transform applies, the same pass also
// makes its candidate and both costs, and it notes a tile of one colour;
// the next xrleFilterTile uses these instead of more passes over the tile.
void xrleGatherTile32(XrleTileState& state, const uint8_t* src, int stride, int w, int h,
                      uint32_t spareMask);

}  // namespace rfb
