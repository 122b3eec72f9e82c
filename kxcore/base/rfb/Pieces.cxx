#include "rfb/Pieces.h"

#include <algorithm>

#include "rfb/FullFramePixelBuffer.h"
#include "rfb/Region.h"

namespace rfb {

int64_t areaOf(const Region& region) {
  int64_t n = 0;
  for (const RgnRect& box : region)
    n += int64_t(box.x2 - box.x1) * (box.y2 - box.y1);
  return n;
}

std::vector<Rect> cutIntoPieces(const Region& region, int64_t piecePixels, int rowStep) {
  std::vector<Rect> pieces;
  for (const RgnRect& box : region) {
    const Rect r(box);
    const int64_t wanted = std::max<int64_t>(1, piecePixels / std::max(1, r.width()));
    const int rows = int(std::max<int64_t>(rowStep, wanted / rowStep * rowStep));
    for (int y = r.tl.y; y < r.br.y; y += rows)
      pieces.emplace_back(r.tl.x, y, r.br.x, std::min(r.br.y, y + rows));
  }
  return pieces;
}

bool readableAtOnce(const PixelBuffer& pb) {
  // The others compute what they hand out in scratch memory of their own.
  return dynamic_cast<const FullFramePixelBuffer*>(&pb) != nullptr;
}

}  // namespace rfb
