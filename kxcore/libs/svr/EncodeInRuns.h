#pragma once

#include <cstdint>
#include <span>

#include "rfb/RgnRect.h"

namespace io {
class TaskPool;
}

namespace rfb {
class Encoder;
class PixelBuffer;
class PixelFormat;
class RectRecorder;
}  // namespace rfb

namespace svr {

// A large update's rectangles, encoded at once in runs of at least
// minPixels on the pool's threads, into the bytes enc would write one
// after another: the first run through enc itself, into recording, which
// enc's writer records into, the others through twins of enc, each into a
// recording of its own that recording takes on, in order. pb: the
// first run's pixels in the viewer's format pf, over nativePb; the twins
// translate nativePb themselves. False, with nothing written, when enc has
// no twin or the rectangles make a single run.
bool encodeInRuns(rfb::Encoder& enc, std::span<const rfb::RgnRect> rects,
                  const rfb::PixelFormat& pf, rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                  rfb::RectRecorder& recording, io::TaskPool& pool, int64_t minPixels);

}  // namespace svr
