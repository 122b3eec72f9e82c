#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/Timer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"
#include "rfb/Region.h"

namespace io {
class LoopWorkers;
}
namespace rfb {
class PixelBuffer;
class RectRecorder;
}  // namespace rfb

namespace svr {

// Updates that connections with the same settings would encode alike: the
// first connection records its encoding, the others send the recording,
// in the same pass or in a later one: viewers ask for their next update
// each when it has read its last, so one change reaches them over several
// passes. A recording is only good for the desktop's pixels it was made
// from, so every change of them drops the recordings. Event-loop thread
// only.
class SharedEncodes : plat::Timer::Callback {
 public:
  // Everything that decides the bytes of an update's rectangles besides
  // the pixels.
  struct Key {
    std::string encoder;  // the encoder's shareKey
    int encoding = 0;
    int major = 0;
    rfb::PixelFormat pf;
    const rfb::PixelBuffer* source = nullptr;  // not owned
    rfb::Region changed;
    rfb::Rect cursor;        // the drawn cursor's place; empty: none drawn
    uint64_t cursorAge = 0;  // the cursor's serial when one is drawn

    bool operator==(const Key& o) const;
  };

  // pass: runs the server's update pass; called from a zero timer once
  // an encode that connections wait for ended.
  explicit SharedEncodes(std::function<void()> pass);

  // The desktop's pixels changed: no recording stays.
  void contentChanged();
  // The cursor's shape or place changed.
  void cursorChanged() { cursorAge_++; }
  uint64_t cursorAge() const { return cursorAge_; }

  // The recording made for key from the pixels as they are, or null.
  std::shared_ptr<const rfb::RectRecorder> find(const Key& key);
  // Keeps a whole encoding of the pixels as they are, until they change.
  void recorded(const Key& key, std::shared_ptr<const rfb::RectRecorder> recording);

  // A connection encodes for key off the loop: others with the same key
  // wait for its recording rather than encode too.
  void encodingElsewhere(const Key& key);
  bool beingEncoded(const Key& key) const;
  // A connection waits for the encode of its key.
  void waiting() { waiters_ = true; }
  // The encode begun for key ended; recording null when it could not be
  // shared (cut short, failed or cancelled). Connections that waited get
  // their pass.
  void encodedElsewhere(const Key& key, std::shared_ptr<const rfb::RectRecorder> recording);

  // Recordings stay past their pass for connections whose turn comes in a
  // later one, until the pixels change or, on a still desktop, until the
  // spare recorders go. At most this many, as a rule one per pixel format
  // and encoder in use; each may be as large as the frame buffer.
  static constexpr size_t kMaxKept = 4;

  // A recorder for a recording made on the loop or a worker: one made
  // before, once no pass, worker or socket writer holds it any more, with
  // its memory kept (a full-screen Raw update is the size of the screen,
  // and freeing and filling it anew each change costs as much again), else
  // a new one. As many are kept as were in use at once, up to kMaxSpares:
  // viewers of an encoding that keeps state each record their own update
  // of every change. Kept only while recordings go on being made.
  std::shared_ptr<rfb::RectRecorder> recorder(int idealSize, int headerBytes, int major);
  // Where the spares and kept recordings go once the desktop is still: on
  // one of these threads (not owned; outlive this), or, while null, here.
  // Each may be megabytes whose unmapping would hold up the loop.
  void setDropWorkers(io::LoopWorkers* workers) { dropWorkers_ = workers; }

  // Encodings recorded for sharing, and updates sent from a recording.
  uint64_t recordings() const { return recordings_; }
  uint64_t replays() const { return replays_; }
  void replayed() { replays_++; }

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const rfb::RectRecorder> recording;
  };
  struct Spare {
    int idealSize = 0;
    int headerBytes = 0;
    int major = 0;
    std::shared_ptr<rfb::RectRecorder> recorder;
  };
  struct InFlight {
    Key key;
    uint64_t content;  // contentAge_ when the encode began
  };

  struct Drop;

  bool handleTimeout(plat::Timer* timer) override;

  std::function<void()> pass_;
  std::vector<Entry> entries_;
  std::vector<InFlight> inFlight_;
  uint64_t contentAge_ = 0;
  uint64_t cursorAge_ = 0;
  bool waiters_ = false;
  uint64_t recordings_ = 0;
  uint64_t replays_ = 0;
  plat::Timer passTimer_;
  // A connection's socket writers may still hold the last one when the
  // next change comes: at least two.
  static constexpr size_t kMaxSpares = 32;
  std::vector<Spare> spares_;
  bool spareUsed_ = false;  // since the spare timer last fired
  plat::Timer spareTimer_;  // drops the spare once unused for a while
  io::LoopWorkers* dropWorkers_ = nullptr;  // not owned
};

}  // namespace svr
