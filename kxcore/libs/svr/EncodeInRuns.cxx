#include "svr/EncodeInRuns.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "io/TaskPool.h"
#include "rfb/PixelBuffer.h"
#include "rfb/Rect.h"
#include "rfb/RectRecorder.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/Encoder.h"

namespace svr {

namespace {

struct Run {
  size_t begin = 0, end = 0;  // in the rectangles
  std::unique_ptr<rfb::RectRecorder> recording;  // null for the first run
  std::unique_ptr<rfb::Encoder> twin;
  std::unique_ptr<rfb::TransPixelBuffer> pb;
};

}  // namespace

bool encodeInRuns(rfb::Encoder& enc, std::span<const rfb::RgnRect> rects,
                  const rfb::PixelFormat& pf, rfb::PixelBuffer& pb, rfb::PixelBuffer& nativePb,
                  rfb::RectRecorder& recording, io::TaskPool& pool, int64_t minPixels) {
  int64_t total = 0;
  for (const rfb::RgnRect& r : rects)
    total += rfb::Rect(r).area();
  const int64_t most = std::min<int64_t>(int64_t(pool.threads()) + 1, int64_t(rects.size()));
  const int runs = int(std::min(most, minPixels > 0 ? total / minPixels : most));
  if (runs < 2) return false;

  std::vector<Run> parts{size_t(runs)};
  // Runs of about equal area, each ending where its share of the total does.
  size_t next = 0;
  int64_t area = 0;
  for (int i = 0; i < runs; i++) {
    Run& run = parts[size_t(i)];
    run.begin = next;
    const int64_t upTo = total * (i + 1) / runs;
    while (next < rects.size() && (area < upTo || next == run.begin)) {
      area += rfb::Rect(rects[next++]).area();
    }
    if (i == runs - 1) next = rects.size();
    run.end = next;
    if (i == 0) continue;
    run.recording = recording.makePart();
    run.twin = enc.twin(run.recording.get());
    if (!run.twin) return false;
    run.pb = std::make_unique<rfb::TransPixelBuffer>();
    run.pb->setPF(pf);
    run.pb->setUnderlying(&nativePb);
  }

  pool.run(runs, [&](int i) {
    const Run& run = parts[size_t(i)];
    rfb::Encoder& e = i == 0 ? enc : *run.twin;
    rfb::PixelBuffer& in = i == 0 ? pb : *run.pb;
    for (size_t k = run.begin; k < run.end; k++)
      e.writeRect(rfb::Rect(rects[k]), in, nativePb);
  });
  for (size_t i = 1; i < parts.size(); i++)
    recording.append(std::move(parts[i].recording));
  return true;
}

}  // namespace svr
