#include "kxutil/Font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ScopedParam.h"
#include "kxutil/FontZelBm.h"
#include "kxutil/Fonts.h"
#include "plat/BuiltInResource.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"

namespace {

constexpr uint32_t kInk = 0xFFFFFF;

// A font file in the server's format: glyphs given by code point, the rest
// copying glyph 0 (a 2x2 block of ink).
struct FontFile {
  struct G {
    int cp;
    int advance, x, y, w, h;
    std::vector<uint8_t> bits;
  };
  int ascent = 6, descent = 2;
  std::vector<uint32_t> blocks;
  std::vector<G> glyphs;

  std::string bytes() const {
    rdr::MemOutStream os;
    os.writeBytes("\x7C\xCF\x0C\x72", 4);
    os.writeU16(uint16_t(ascent));
    os.writeU16(uint16_t(descent));
    os.writeU16(uint16_t(blocks.size()));
    for (uint32_t b : blocks)
      os.writeU32(b);
    std::string bits = "\xC0\xC0";  // glyph 0
    auto record = [&](const G& g, uint32_t offset) {
      os.writeU32(offset);
      os.writeU16(uint16_t(g.advance));
      os.writeU8(uint8_t(g.x));
      os.writeU8(uint8_t(g.y));
      os.writeU8(uint8_t(g.w));
      os.writeU8(uint8_t(g.h));
    };
    std::vector<uint32_t> starts = {0};
    starts.insert(starts.end(), blocks.begin(), blocks.end());
    for (uint32_t start : starts) {
      for (uint32_t cp = start; cp < start + 128; cp++) {
        const G* found = nullptr;
        for (const G& g : glyphs)
          if (uint32_t(g.cp) == cp) found = &g;
        if (found) {
          record(*found, uint32_t(bits.size()));
          bits.append(found->bits.begin(), found->bits.end());
        } else {
          record(G{0, 3, 0, 4, 2, 2, {}}, 0);
        }
      }
    }
    os.writeBytes(bits.data(), int(bits.size()));
    return std::string(static_cast<const char*>(os.data()), os.length());
  }
};

std::string gzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, uLong(in.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::shared_ptr<kxutil::FontZelBm> parse(const std::string& bytes) {
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  return std::make_shared<kxutil::FontZelBm>(in);
}

std::shared_ptr<kxutil::FontZelBm> helv16() {
  kxutil::registerBuiltInFonts();
  return std::dynamic_pointer_cast<kxutil::FontZelBm>(kxutil::findFont("helv16"));
}

// A canvas cleared to 0.
struct Canvas {
  explicit Canvas(int w, int h) : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, w, h)) {
    pb.fillRect(pb.getRect(), 0);
  }
  // The ink of rows y0..y1 as text, '#' for ink.
  std::string rows(int y0, int y1, int x0 = 0, int x1 = -1) {
    if (x1 < 0) x1 = pb.width();
    std::string s;
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++)
        s += pb.getPixel(plat::Point(x, y)) ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  rfb::Rect inkBounds() {
    rfb::Rect r(pb.width(), pb.height(), 0, 0);
    for (int y = 0; y < pb.height(); y++)
      for (int x = 0; x < pb.width(); x++)
        if (pb.getPixel(plat::Point(x, y))) {
          r.tl.x = std::min(r.tl.x, x);
          r.tl.y = std::min(r.tl.y, y);
          r.br.x = std::max(r.br.x, x + 1);
          r.br.y = std::max(r.br.y, y + 1);
        }
    return r;
  }
  bool operator==(Canvas& o) { return rows(0, pb.height()) == o.rows(0, o.pb.height()); }
  rfb::ManagedPixelBuffer pb;
};

TEST(FontZelBm, BuiltInHelv16HasItsMetricsAndCoverage) {
  auto font = helv16();
  ASSERT_TRUE(font);
  EXPECT_EQ(font->lineHeight(), 16);
  EXPECT_EQ(font->ascent(), 13);
  const kxutil::FontZelBm::Glyph& a = font->glyph('A');
  EXPECT_EQ(a.advance, 11);
  EXPECT_EQ(a.x, 1);
  EXPECT_EQ(a.y, 2);
  EXPECT_EQ(a.width, 9);
  EXPECT_EQ(a.height, 11);
  // Letters rest on the base line; descenders reach below it.
  EXPECT_EQ(font->glyph('x').y + font->glyph('x').height, 13);
  EXPECT_GT(font->glyph('g').y + font->glyph('g').height, 13);
  EXPECT_LE(font->glyph('g').y + font->glyph('g').height, 16);

  int sum = 0;
  for (char c : std::string("Desktop"))
    sum += font->advance(c);
  EXPECT_EQ(font->textWidth("Desktop"), sum);
  EXPECT_EQ(font->textWidth("Desktop"), 53);

  // Characters of the extra blocks have glyphs of their own; a block the
  // font lacks falls back to glyph 0.
  const uint32_t glyph0 = font->glyph(0).offset;
  for (int cp : {0xE9, 0x141, 0x192, 0x201, 0x1E00, 0x1E80, 0x2026, 0x20AC, 0x2122, 0x2212})
    EXPECT_NE(font->glyph(cp).offset, glyph0) << std::hex << cp;
  for (int cp : {0x3000, 0x4E2D, 0x10000, -1})
    EXPECT_EQ(&font->glyph(cp), &font->glyph(0)) << std::hex << cp;
}

TEST(FontZelBm, MissingBlockUsesGlyphZero) {
  FontFile f;
  f.blocks = {0x100};
  f.glyphs = {{0x2010, 9, 0, 0, 8, 1, {0xFF}}, {0x101, 5, 0, 0, 8, 1, {0x0F}}};
  auto font = parse(f.bytes());
  EXPECT_EQ(font->advance(0x101), 5);
  EXPECT_EQ(&font->glyph(0x2010), &font->glyph(0));
  EXPECT_EQ(&font->glyph(0x2000), &font->glyph(0));
}

TEST(FontZelBm, RefusesBadFontData) {
  FontFile good;
  std::string badMagic = good.bytes();
  badMagic[0] = 0x7D;
  std::string blocks1024 = good.bytes();
  blocks1024[8] = 0x04;  // N = 1024
  blocks1024[9] = 0x00;
  FontFile huge;
  huge.glyphs = {{'a', 1, 0, 0, 8, 1, {}}};
  std::string hugeBits = huge.bytes();
  // Glyph 'a' points behind 4 MiB of bits.
  const size_t recordA = 10 + 10 * size_t('a');
  hugeBits[recordA] = 0x00;
  hugeBits[recordA + 1] = 0x40;
  hugeBits[recordA + 2] = 0x00;
  hugeBits[recordA + 3] = 0x00;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"magic", badMagic}, {"1024 blocks", blocks1024}, {"bits", hugeBits}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse(c.bytes);
      FAIL() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Bad font data");
    }
  }
  // The largest number of blocks is accepted.
  FontFile most;
  for (uint32_t i = 1; i <= 1023; i++)
    most.blocks.push_back(i * 128);
  EXPECT_NO_THROW(parse(most.bytes()));
}

TEST(FontZelBm, GlyphIsDrawnAsAMaskClippedToTheCanvas) {
  FontFile f;
  f.glyphs = {{'x', 4, 1, 2, 3, 3, {0xA0, 0x40, 0xA0}}};
  auto font = parse(f.bytes());
  Canvas c(6, 6);
  c.pb.fillRect(rfb::Rect(0, 0, 6, 1), 0x123456);
  font->drawGlyph(c.pb, 'x', plat::Point(0, 0), kInk);
  EXPECT_EQ(c.rows(0, 6),
            "######\n"
            "......\n"
            ".#.#..\n"
            "..#...\n"
            ".#.#..\n"
            "......\n");
  EXPECT_EQ(c.pb.getPixel(plat::Point(0, 0)), 0x123456u);  // no ink: left alone
  // Partly and wholly outside: only what falls on the canvas is drawn.
  Canvas d(4, 4);
  font->drawGlyph(d.pb, 'x', plat::Point(-2, -3), kInk);
  font->drawGlyph(d.pb, 'x', plat::Point(2, 2), kInk);
  font->drawGlyph(d.pb, 'x', plat::Point(100, -100), kInk);
  EXPECT_EQ(d.rows(0, 4),
            "#...\n"
            ".#..\n"
            "....\n"
            "....\n");
}

TEST(Font, WidthsFitAndCharAtX) {
  FontFile f;
  f.blocks = {0x2000};
  f.glyphs = {{'a', 4, 0, 0, 0, 0, {}}, {'b', 6, 0, 0, 0, 0, {}}, {0x2026, 5, 0, 0, 0, 0, {}}};
  auto font = parse(f.bytes());
  const std::string text =
      "ab\xE2\x80\xA6"
      "a";  // widths 4, 6, 5, 4
  const char* t = text.c_str();
  EXPECT_EQ(font->textWidth(t), 19);
  EXPECT_EQ(font->textWidth(t, t + 2), 10);
  EXPECT_EQ(font->textWidth("a\0b"), 4);
  struct FitCase {
    int width;
    int pos;
  };
  for (const FitCase& c : std::vector<FitCase>{
           {0, 0}, {3, 0}, {4, 1}, {9, 1}, {10, 2}, {14, 2}, {15, 5}, {19, 6}, {100, 6}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(font->fitText(t, c.width) - t, c.pos);
  }
  for (const FitCase& c : std::vector<FitCase>{
           {0, 0}, {2, 0}, {3, 1}, {4, 1}, {7, 1}, {8, 2}, {12, 2}, {13, 5}, {18, 6}, {50, 6}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(font->charAtX(c.width, t) - t, c.pos);
  }
  // A cut sequence is not read past end, and bad bytes count as glyph 0.
  EXPECT_EQ(font->textWidth(t, t + 3), 10 + 3);
  EXPECT_EQ(font->textWidth("\xFF"
                            "a"),
            3 + 4);
}

TEST(Font, LineTooWideEndsInEllipsis) {
  auto font = helv16();
  const char* text = "Cannot currently show the desktop";
  const int ellipsis = font->advance(0x2026);
  const int width = 80;
  Canvas c(200, 20);
  font->drawTextLine(c.pb, text, rfb::Rect(0, 0, width, 16), kInk, 0, 0);
  const char* fits = font->fitText(text, width - ellipsis);
  std::string expected(text, fits);
  expected += "\xE2\x80\xA6";
  Canvas e(200, 20);
  font->drawText(e.pb, expected.c_str(), plat::Point(0, 0), kInk);
  EXPECT_TRUE(c == e);
  EXPECT_LE(c.inkBounds().br.x, width);
  EXPECT_GT(fits - text, 3);

  // A line that fits is drawn whole, aligned: centred, and at the right.
  for (int align : {1, 2}) {
    SCOPED_TRACE(align);
    Canvas line(200, 40), ref(200, 40);
    font->drawTextLine(line.pb, "Hi", rfb::Rect(10, 0, 110, 40), kInk, align, align);
    const int w = font->textWidth("Hi");
    font->drawText(ref.pb, "Hi", plat::Point(10 + (100 - w) * align / 2, (40 - 16) * align / 2),
                   kInk);
    EXPECT_TRUE(line == ref);
  }
}

TEST(Font, TextBlockWrapsAtBlanksAndLineFeedsAndIsCentred) {
  auto font = helv16();
  const int h = font->lineHeight();
  struct Case {
    const char* name;
    const char* text;
    int width;
    std::vector<std::string> lines;
  };
  const int wAB = font->textWidth("ab");
  const Case cases[] = {
      {"line feed", "a\nb", 500, {"a", "b"}},
      {"fits", "ab cd", 500, {"ab cd"}},
      {"break at blank", "ab cd", font->textWidth("ab c"), {"ab", "cd"}},
      {"break at tab", "ab\tcd", font->textWidth("ab\tc"), {"ab", "cd"}},
      {"no blank", "abcd", wAB, {"ab", "cd"}},
      {"no limit", "ab cd ef", 0, {"ab cd ef"}},
      {"carriage return", "ab\r\ncd", 500, {"ab", "cd"}},
      {"empty lines", "a\n\nb\n", 500, {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rfb::Rect area(5, 7, 5 + (c.width > 0 ? c.width : 300), 7 + 100);
    Canvas got(320, 120), want(320, 120);
    const rfb::Rect covered = font->drawTextBlock(got.pb, c.text, area, kInk, 1, 1);
    int widest = 0;
    for (const std::string& l : c.lines)
      widest = std::max(widest, font->textWidth(l.c_str()));
    const int blockH = int(c.lines.size()) * h;
    const int left = area.tl.x + (area.width() - widest) / 2;
    const int top = area.tl.y + (area.height() - blockH) / 2;
    EXPECT_EQ(covered, rfb::Rect(left, top, left + widest, top + blockH));
    for (size_t i = 0; i < c.lines.size(); i++) {
      const int lw = font->textWidth(c.lines[i].c_str());
      font->drawText(want.pb, c.lines[i].c_str(),
                     plat::Point(left + (widest - lw) / 2, top + int(i) * h), kInk);
    }
    EXPECT_TRUE(got == want);
  }
  Canvas none(50, 50);
  EXPECT_EQ(font->drawTextBlock(none.pb, "", rfb::Rect(0, 0, 40, 40), kInk, 2, 2),
            rfb::Rect(40, 40, 40, 40));
}

TEST(Fonts, LoaderCachesAndRefusesDamagedResources) {
  auto font = helv16();
  EXPECT_EQ(kxutil::findFont("helv16"), font);

  const plat::BuiltInResource real = plat::findBuiltInResource("helv16.gz");
  const std::string good(reinterpret_cast<const char*>(real.data), size_t(real.length));
  std::string damaged = good;
  damaged[good.size() / 2] ^= 0x5A;
  damaged[good.size() / 2 + 1] ^= 0xA5;
  static std::string truncated, notGzip, badFont;
  truncated = good.substr(0, good.size() - 3000);
  notGzip = "plain text, not gzip";
  FontFile f;
  std::string bytes = f.bytes();
  bytes[0] = 0;
  badFont = gzip(bytes);
  static std::string damagedKept;
  damagedKept = damaged;
  struct Case {
    const char* name;
    const std::string* data;
    const char* error;
  };
  const Case cases[] = {
      {"fontTruncated", &truncated,
       "Failed to read font fontTruncated: End of in-memory input stream"},
      {"fontNotGzip", &notGzip, "Failed to read font fontNotGzip: Bad gzip header"},
      {"fontBadData", &badFont, "Failed to read font fontBadData: Bad font data"},
      {"fontMissing", nullptr, "Failed to read font fontMissing: resource not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.data)
      plat::addBuiltInResource((std::string(c.name) + ".gz").c_str(), int32_t(c.data->size()),
                               c.data->data());
    try {
      kxutil::findFont(c.name);
      FAIL() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
  // Bits flipped inside the compressed data: refused, whatever zlib finds.
  plat::addBuiltInResource("fontDamaged.gz", int32_t(damagedKept.size()), damagedKept.data());
  try {
    kxutil::findFont("fontDamaged");
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_EQ(std::string(e.message()).rfind("Failed to read font fontDamaged: ", 0), 0u)
        << e.message();
  }
}

TEST(Fonts, ChoiceBySizeWeightAndPpmm) {
  auto font16 = helv16();
  struct Case {
    const char* ppmm;
    int size, weight;
    const char* asked;
    const char* error;  // null: helv16 is given
  };
  const Case cases[] = {
      {"4", 240, 400, "helv21", nullptr},
      {"3", 240, 400, "helv16", nullptr},
      {"2", 240, 400, "helv15", "Failed to read font helv15: resource not found"},
      {"4", 121, 549, "helv16", nullptr},
      {"4", 120, 549, "helv15", "Failed to read font helv15: resource not found"},
      {"4", 240, 550, "helvB21", "Failed to read font helv15: resource not found"},
      {"3", 240, 700, "helvB16", "Failed to read font helv15: resource not found"},
      {"1", 100, 900, "helvB15", "Failed to read font helv15: resource not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.asked) + " ppmm " + c.ppmm);
    zeltest::ScopedParam ppmm("ppmm", c.ppmm);
    ASSERT_TRUE(ppmm.ok());
    EXPECT_STREQ(kxutil::fontNameFor(c.size, c.weight), c.asked);
    try {
      std::shared_ptr<kxutil::Font> f = kxutil::fontFor(c.size, c.weight);
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(f, font16);
    } catch (plat::Exception& e) {
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
