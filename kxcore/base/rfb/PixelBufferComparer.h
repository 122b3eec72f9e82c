#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"

namespace plat {
class BoolParameter;
}

namespace rfb {

class PixelBuffer;

// Keeps a copy of the last frame sent and shrinks an update's regions to the
// 16 x 16 blocks whose pixels really differ, refreshing the copy as it goes.
class PixelBufferComparer {
 public:
  PixelBufferComparer();
  PixelBufferComparer(const PixelBufferComparer&) = delete;
  PixelBufferComparer& operator=(const PixelBufferComparer&) = delete;

  // buffer: not owned; must outlive its use here. Null releases the copy.
  void setPixelBuffer(PixelBuffer* buffer);
  // Brings the copy to the buffer's format and geometry; answers the area to
  // take over from the buffer wholesale. info (may be null) is emptied on a
  // format change and clipped to a new rectangle.
  Region syncBuffer(UpdateInfo* info);
  // stop (may be null) is looked at between bands of 16 rows: once set,
  // a comparison of changes alone ends early, the area it left goes to
  // *left (may be null), as the copy held it before, and info holds what
  // differs in the rest. A copy in info is compared to its end.
  void compare(UpdateInfo& info, const std::atomic<bool>* stop = nullptr,
               Region* left = nullptr);
  // Copies without comparing (the first snapshot).
  void copyFromBuffer(const Region& region);
  // Adds the blocks of r (inside the buffer) that differ to changed.
  void compareRect(const Rect& r, Region& changed);

  const ManagedPixelBuffer& savedCopy() const { return *saved; }
  // The copy itself for readers on other threads, read only: while any
  // holds it, the next change to the copy goes to a fresh one instead.
  std::shared_ptr<ManagedPixelBuffer> shareSavedCopy() { return saved; }
  // The copies readers held when it last had to change are kept, up to
  // kMaxSpares, and the next such change reuses the memory of one they let
  // go: a fresh frame's pages cost as much as the copy, and their unmapping
  // falls to whoever lets go last, often the loop. Readers that take longer
  // than a change or two (an encoder per viewer) hold several at once.
  // True while one is kept that no reader holds; dropIdleSpare lets every
  // such one go.
  static constexpr size_t kMaxSpares = 3;
  bool hasIdleSpare() const;
  void dropIdleSpare();

  static plat::BoolParameter& simpleRegions();

  // Vector instruction sets the comparison may use, narrowest first.
  enum class Simd { kNone, kSse2, kAvx2 };
  // The widest this processor runs.
  static Simd cpuSimd();
  // Caps what comparisons from now on use, so that tests can hold each
  // level against the portable one; returns the cap before.
  static Simd limitSimd(Simd cap);

 private:
  // The copy is about to change: a copy others still read is left to them.
  // keepContent: the pixels go over to the new copy, but for those under
  // rewritten, which the caller writes itself.
  void ownSaved(bool keepContent, const Region* rewritten = nullptr);
  // compareRect against before, the copy as it was, writing all of r from
  // the buffer into the copy; before null: against the copy itself, which
  // takes only the blocks that differ. Returns the rows of r left once stop
  // was set, else empty.
  Rect compareRectWith(const Rect& r, Region& changed, ManagedPixelBuffer* before,
                       const std::atomic<bool>* stop);

  PixelBuffer* pb = nullptr;  // not owned
  std::shared_ptr<ManagedPixelBuffer> saved;
  std::vector<std::shared_ptr<ManagedPixelBuffer>> spares_;  // oldest first
  std::vector<uint8_t> differs_;  // per block of a band, kept for its memory
};

}  // namespace rfb
