#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kxutil/Font.h"

namespace rdr {
class InStream;
}

namespace kxutil {

// One bitmap font of the server's own format (see scripts/make-font.py):
// blocks of 128 code points, a record per glyph and one array of glyph bits.
class FontZelBm : public Font {
 public:
  // Reads a whole font file; a wrong magic, more than 1023 blocks or more
  // than 4 MiB of bits is "Bad font data".
  explicit FontZelBm(rdr::InStream& in);

  void drawGlyph(rfb::WritablePixelBuffer& canvas, int codepoint, const plat::Point& pos,
                 uint32_t pixel) override;
  int advance(int codepoint) override;

  int ascent() const { return ascent_; }

  struct Glyph {
    uint32_t offset;  // into the bits
    uint16_t advance;
    int8_t x, y;  // from the top-left of the line box
    uint8_t width, height;
  };
  // Code points without a glyph of their own get glyph 0.
  const Glyph& glyph(int codepoint) const;

  static constexpr int kMaxBlocks = 1023;
  static constexpr uint32_t kMaxBits = 4194304;

 private:
  FontZelBm(int ascent, int lineHeight) : Font(lineHeight), ascent_(ascent) {}
  static FontZelBm parse(rdr::InStream& in);

  int ascent_;
  std::vector<uint32_t> blocks_;  // 0, the first code point of each further block, ~0
  std::vector<Glyph> glyphs_;     // 128 per block
  std::vector<uint8_t> bits_;
};

}  // namespace kxutil
