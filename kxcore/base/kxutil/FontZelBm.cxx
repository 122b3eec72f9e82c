#include "kxutil/FontZelBm.h"

#include <algorithm>
#include <cstring>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rfb/WritablePixelBuffer.h"

namespace kxutil {

namespace {

constexpr uint8_t kMagic[4] = {0x7C, 0xCF, 0x0C, 0x72};
constexpr int kBlockSize = 128;

}  // namespace

FontZelBm::FontZelBm(rdr::InStream& in) : FontZelBm(parse(in)) {}

FontZelBm FontZelBm::parse(rdr::InStream& in) {
  uint8_t magic[4];
  for (uint8_t& b : magic)
    b = in.readU8();
  if (memcmp(magic, kMagic, sizeof(kMagic)) != 0) throw plat::Exception("Bad font data");
  const int ascent = in.readU16();
  const int descent = in.readU16();
  const int nBlocks = in.readU16();
  if (nBlocks > kMaxBlocks) throw plat::Exception("Bad font data");

  FontZelBm font(ascent, ascent + descent);
  font.blocks_.reserve(size_t(nBlocks) + 2);
  font.blocks_.push_back(0);
  for (int i = 0; i < nBlocks; i++)
    font.blocks_.push_back(in.readU32());
  font.blocks_.push_back(0xFFFFFFFFu);

  // Every bit a glyph points at lies inside the array read next.
  uint64_t bitsLength = 0;
  font.glyphs_.resize(size_t(nBlocks + 1) * kBlockSize);
  for (Glyph& g : font.glyphs_) {
    g.offset = in.readU32();
    g.advance = in.readU16();
    g.x = int8_t(in.readU8());
    g.y = int8_t(in.readU8());
    g.width = in.readU8();
    g.height = in.readU8();
    const uint64_t last = uint64_t(g.offset) + uint64_t((g.width + 7) / 8) * g.height;
    if (last > bitsLength) bitsLength = last;
  }
  if (bitsLength > kMaxBits) throw plat::Exception("Bad font data");
  font.bits_.resize(size_t(bitsLength));
  size_t done = 0;
  while (done < font.bits_.size()) {
    const int n = int(std::min<size_t>(font.bits_.size() - done, 1 << 20));
    const void* p = in.readBytes(font.bits_.data() + done, n);
    if (p != font.bits_.data() + done) memcpy(font.bits_.data() + done, p, size_t(n));
    done += size_t(n);
  }
  return font;
}

const FontZelBm::Glyph& FontZelBm::glyph(int codepoint) const {
  if (codepoint >= 0 && codepoint < kBlockSize) return glyphs_[size_t(codepoint)];
  if (codepoint < 0) return glyphs_[0];
  const uint32_t blockStart = uint32_t(codepoint) & ~uint32_t(kBlockSize - 1);
  for (size_t k = 1; k + 1 < blocks_.size(); k++) {
    if (blocks_[k] == blockStart) return glyphs_[k * kBlockSize + (uint32_t(codepoint) & 127)];
  }
  return glyphs_[0];
}

int FontZelBm::advance(int codepoint) {
  return glyph(codepoint).advance;
}

void FontZelBm::drawGlyph(rfb::WritablePixelBuffer& canvas, int codepoint, const plat::Point& pos,
                          uint32_t pixel) {
  const Glyph& g = glyph(codepoint);
  if (g.width == 0 || g.height == 0) return;
  const rfb::Rect r(pos.x + g.x, pos.y + g.y, pos.x + g.x + g.width, pos.y + g.y + g.height);
  canvas.fillRectMask(r, pixel, bits_.data() + g.offset);
}

}  // namespace kxutil
