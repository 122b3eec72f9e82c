/*
 * Hashes the screen in tiles at start() and again at each timeout. Timeouts that find no change
 * leave the test waiting; the first that finds one compares the changed tiles with the damage
 * gathered by addDamage, hands the verdict to the callback and ends the test. start() drops
 * earlier damage, so reports count only from then on.
 */
#include "DamageTest.h"

#include <algorithm>
#include <cstring>

#include "rfb/PixelBuffer.h"

namespace agentx11 {

namespace {

// The grid the damage is aligned to.
constexpr int kTile = 16;

// The shift brings high bits down into the low ones, which the multiplication alone never does.
uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v;
  h *= 0x9e3779b97f4a7c15ull;
  return h ^ (h >> 29);
}

}  // namespace

DamageTest::DamageTest(DamageTestCallback* callback, rfb::PixelBuffer* pb, int periodMs)
    : callback_(callback), pb_(pb), periodMs_(periodMs), timer_(this) {}

DamageTest::~DamageTest() {
  timer_.stop();
}

std::vector<uint64_t> DamageTest::tileHashes() const {
  const rfb::Rect& r = pb_->getRect();
  // Rounded up, so a partial tile at the edge counts: 1920x1080 gives 120 across and 68 down, the
  // last band 8 rows high.
  const int across = (r.width() + kTile - 1) / kTile;
  const int down = (r.height() + kTile - 1) / kTile;
  std::vector<uint64_t> hashes(size_t(across) * size_t(down), 0);
  if (r.isEmpty()) return hashes;
  const int bytesPerPixel = pb_->getPF().bpp / 8;
  const size_t tileBytes = size_t(kTile) * size_t(bytesPerPixel);
  for (int band = 0; band < down; band++) {
    const int y0 = r.tl.y + band * kTile;
    const rfb::Rect rows(r.tl.x, y0, r.br.x, std::min(y0 + kTile, r.br.y));
    int stride = 0;
    const uint8_t* first = pb_->getPixelsR(rows, &stride);
    uint64_t* h = &hashes[size_t(band) * size_t(across)];
    for (int y = 0; y < rows.height(); y++) {
      // The stride counts pixels, hence the factor for bytes.
      const uint8_t* row = first + size_t(y) * size_t(stride) * size_t(bytesPerPixel);
      const size_t rowBytes = size_t(rows.width()) * size_t(bytesPerPixel);
      for (int t = 0; t < across; t++) {
        const size_t begin = size_t(t) * tileBytes;
        const size_t end = std::min(begin + tileBytes, rowBytes);
        uint64_t v = h[t];
        size_t i = begin;
        // At 4 bytes per pixel a full tile row is 64 bytes, eight words; an edge tile 5 pixels
        // wide has 20 bytes, two words and four single bytes.
        for (; i + 8 <= end; i += 8) {
          uint64_t word;
          // Copied, because a row need not be aligned for a 64-bit read.
          std::memcpy(&word, row + i, 8);
          v = mix(v, word);
        }
        for (; i < end; i++)
          v = mix(v, row[i]);
        h[t] = v;
      }
    }
  }
  return hashes;
}

void DamageTest::start() {
  pb_->grabAll();
  reference_ = tileHashes();
  referenceRect_ = pb_->getRect();
  damage_.clear();
  nonFull_ = false;
  timer_.start(periodMs_);
}

void DamageTest::stop() {
  timer_.stop();
}

void DamageTest::addDamage(const rfb::Region& damage) {
  damage_.assignUnion(damage);
  if (!damage.isEmpty() && !damage.equals(rfb::Region(pb_->getRect()))) nonFull_ = true;
}

bool DamageTest::handleTimeout(plat::Timer*) {
  pb_->grabAll();
  const rfb::Rect& r = pb_->getRect();
  if (r != referenceRect_) {
    // The buffer took a new size: the tiles begin again.
    reference_ = tileHashes();
    referenceRect_ = r;
    return true;
  }
  const std::vector<uint64_t> now = tileHashes();
  const int across = (r.width() + kTile - 1) / kTile;
  std::vector<rfb::Rect> differ;
  for (size_t i = 0; i < now.size(); i++) {
    if (now[i] == reference_[i]) continue;
    // Tiles are numbered row by row: with 120 across, tile 250 is column 10 of row 2, at 160,32
    // from the corner.
    const int x = r.tl.x + int(i % size_t(across)) * kTile;
    const int y = r.tl.y + int(i / size_t(across)) * kTile;
    differ.push_back(rfb::Rect(x, y, x + kTile, y + kTile).intersect(r));
  }
  if (differ.empty()) return true;
  rfb::Region changed;
  changed.addRects(int(differ.size()), differ.data());

  // Damage for changes the grab has already seen may still be pending; without this fetch it would
  // look missed.
  callback_->fetchDamage();
  // Changes are known only as whole tiles, so the damage is widened to the same grid. With the
  // corner at 0,0, damage from 3,3 to 5,5 then covers the tile up to 16,16.
  rfb::Region aligned = damage_.alignedTo(plat::Point(kTile, kTile), r.tl);
  bool any = !damage_.isEmpty();
  bool all = changed.subtract(aligned).isEmpty();
  bool nonFull = nonFull_;
  // The callback may delete this test: nothing of it is touched after.
  callback_->damageTestResult(any, all, nonFull);
  return false;
}

}  // namespace agentx11
