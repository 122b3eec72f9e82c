#pragma once

// Work on a buffer's pixels shared out between threads: a region cut into
// pieces that can be read, compared or copied at once.

#include <cstdint>
#include <functional>
#include <vector>

#include "rfb/Rect.h"

namespace rfb {

class PixelBuffer;
class Region;

// Runs part(0) to part(n - 1), each once and possibly at once, and returns
// when all have ended.
using PartsRunner = std::function<void(int n, const std::function<void(int)>& part)>;

// The pixels region covers.
int64_t areaOf(const Region& region);

// The boxes of region, cut across into pieces of about piecePixels each,
// with a multiple of rowStep rows from the top of their box.
std::vector<Rect> cutIntoPieces(const Region& region, int64_t piecePixels, int rowStep);

// Whether pb's pixels may be read from several threads at once: a buffer
// over plain memory, which reading does not change.
bool readableAtOnce(const PixelBuffer& pb);

}  // namespace rfb
