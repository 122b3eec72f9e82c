#pragma once

#include <cstdint>
#include <functional>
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
  void compare(UpdateInfo& info);
  // Copies without comparing (the first snapshot).
  void copyFromBuffer(const Region& region);
  // Adds the blocks of r (inside the buffer) that differ to changed.
  void compareRect(const Rect& r, Region& changed);

  // Runs part(0) to part(n - 1), each once and perhaps several at once on
  // other threads, and returns when all have ended.
  using PartRunner = std::function<void(int n, const std::function<void(int)>& part)>;
  // A large change is compared in bands by runParts; null: here, in turn.
  // The buffer's pixels are read on those threads meanwhile.
  void setPartRunner(PartRunner runParts) { runParts_ = std::move(runParts); }
  static constexpr int64_t kPartsMinArea = 256 * 1024;
  static constexpr int kPartRows = 64;
  static constexpr size_t kMaxParts = 16;

  const ManagedPixelBuffer& savedCopy() const { return *saved; }
  // The copy itself for readers on other threads, read only: while any
  // holds it, the next change to the copy goes to a fresh one instead.
  std::shared_ptr<ManagedPixelBuffer> shareSavedCopy() { return saved; }
  // The copy readers held when it last had to change is kept, and the next
  // such change reuses its memory once they let it go: a fresh frame's
  // pages cost as much as the copy. True while one is kept that no reader
  // holds; dropIdleSpare lets such a one go.
  bool hasIdleSpare() const { return spare && spare.use_count() == 1; }
  void dropIdleSpare() {
    if (hasIdleSpare()) spare.reset();
  }

  static plat::BoolParameter& simpleRegions();

 private:
  // The part of the buffer and the copy under r, found on the calling
  // thread: a band is compared anywhere from its pointers alone.
  struct Band {
    Rect r;
    int bytes = 0;
    const uint8_t* newBase = nullptr;  // the buffer's
    int newStride = 0;
    uint8_t* oldBase = nullptr;  // the copy's
    int oldStride = 0;
  };
  Band bandOf(const Rect& r);
  // Marks the blocks of b that differ and brings the copy up to date there.
  static void compareBand(const Band& b, bool simple, std::vector<Rect>& marked,
                          std::vector<uint8_t>& differs);
  void compareRegion(const Region& toCheck, Region& changed);

  // The copy is about to change: a copy others still read is left to them.
  // keepContent: the pixels go over to the new copy.
  void ownSaved(bool keepContent);

  PixelBuffer* pb = nullptr;  // not owned
  std::shared_ptr<ManagedPixelBuffer> saved;
  std::shared_ptr<ManagedPixelBuffer> spare;
  std::vector<uint8_t> differs_;  // per block of a band, kept for its memory
  PartRunner runParts_;
};

}  // namespace rfb
