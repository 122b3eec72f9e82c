#pragma once

#include <functional>
#include <memory>

#include "io/FdKickerCallback.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rfb/Region.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelBufferComparer.h"
#include "rfb/SimpleUpdateTracker.h"

namespace aud {
class AudioSource;
}
namespace io {
class FdKicker;
}
namespace plat {
class BoolParameter;
}
namespace rfb {
class PixelBuffer;
class Region;
struct UpdateInfo;
}  // namespace rfb

namespace agent {
class SDesktop;
class SServer;
}  // namespace agent

namespace svr {

// The desktop as the connections of one server share it: its start and
// stop, its name and sound, its frame buffer with the substitute for
// viewers that may not view, and the changes gathered since the last
// comparison. Knows no connection. Event-loop thread only, but for the
// early comparison below.
//
// Early comparison: a desktop whose thread draws its frame buffer may hand
// changes over as its drawing pauses (beginCompare), and they are compared
// on a thread of this desktop's own while the drawing thread goes on.
// While one runs it reads the frame buffer and owns the compared copy: the
// drawing thread calls settle(true) before it writes pixels (which stops
// the comparison at its next band of rows), and every member here settles
// first. The hand-over (a lock taken after the pixels were
// written) and settle (the same lock, after the comparison ended) order
// every read of the comparison between the writes before and after it.
class SharedDesktop : private plat::Timer::Callback, private io::FdKickerCallback {
 public:
  // desktop: not owned; outlives this. server: what the desktop reports
  // to once started; not owned.
  SharedDesktop(const char* name, agent::SDesktop* desktop, agent::SServer& server);
  ~SharedDesktop() override;
  SharedDesktop(const SharedDesktop&) = delete;
  SharedDesktop& operator=(const SharedDesktop&) = delete;

  // Starts the desktop unless it runs; false when it gave no frame buffer
  // (it is stopped again and nobody can be served).
  bool start();
  // Stops a running desktop and forgets the changes gathered.
  void stop();
  bool started() const { return started_; }
  agent::SDesktop* desktop() const { return desktop_; }

  const char* name() const { return name_.str(); }
  // false when name is the current one.
  bool setName(const char* name);
  // The desktop's sound for the viewers' audio tracks (not owned), or null.
  aud::AudioSource* audioSource() const { return audioSource_; }
  void setAudioSource(aud::AudioSource* source) { audioSource_ = source; }

  // The desktop's buffer (not owned), and everything counts as changed.
  void setPixelBuffer(rfb::PixelBuffer* pb);
  rfb::PixelBuffer* pixelBuffer() const { return pb_; }
  // Whether viewers see the desktop's pixels at all.
  bool view() const { return view_; }
  // The source of a connection's update pixels: the desktop's buffer, or
  // the substitute buffer for viewers that may not view.
  rfb::PixelBuffer* updateSource(bool viewAllowed) const;

  void addUpdate(const rfb::UpdateInfo& info);
  // r goes to every viewer again with the next comparison.
  void addChanged(const rfb::Region& r);
  // Takes the changes gathered, grabs and compares them with what viewers
  // were sent: what differs, for every viewing connection.
  rfb::UpdateInfo compare();
  // Begins comparing info's changes, drawn already, with the changes
  // gathered here, on the comparison thread; the next compare() gives them
  // with whatever came since. false (nothing taken) unless info holds
  // changes and no copy, no copy waits here, and CompareFB is on.
  bool beginCompare(const rfb::UpdateInfo& info);
  // As beginCompare; then runs on this loop once the comparison ended
  // (after the next one, when another begins first), unless a compare()
  // took its result before (whose pass served the changes). The loop's
  // manager must be current.
  bool beginCompare(const rfb::UpdateInfo& info, std::function<void()> then);
  // As beginCompare, compared here and now (the caller lends the frame
  // buffer for the call).
  bool compareNow(const rfb::UpdateInfo& info);
  // Returns once no comparison reads the frame buffer or the compared copy:
  // waits for one under way, takes back one not yet started. stopEarly
  // (before a draw): one under way stops at its next band of rows, and
  // what it left is gathered again.
  void settle(bool stopEarly = false);
  // Whether a comparison began that settle() has not seen end.
  bool comparing() const { return comparing_; }

  // A copy of the frame buffer that holds at least needed as the last
  // comparison found it, for encodings on other threads: read only, and
  // shared by every caller until a comparison finds changes, which begins
  // a new copy. A change of at least 1/kSavedShareParts of the buffer
  // comes in the compared copy itself, which costs no copy now, also to
  // viewers whose turn comes in a later pass.
  std::shared_ptr<rfb::ManagedPixelBuffer> frozen(const rfb::Region& needed);
  static constexpr int kSavedShareParts = 4;
  // Whether frozen(needed) would give the compared copy itself.
  bool comparedCopyHolds(const rfb::Region& needed);
  // An encode let its copy go: a copy that nobody reads for kFrozenKeepMs
  // goes too, and so do the spares, so that a still desktop does not hold
  // a second frame buffer.
  void frozenDone();
  static constexpr int kFrozenKeepMs = 250;

  // The pixels under r that viewers were sent: the compared copy, which may
  // lag behind the frame buffer. block holds r's area in the buffer's format.
  void copySent(uint8_t* block, const rfb::Rect& r) const;

  // Compare changes before they go out, so that viewers get only pixels
  // that differ.
  static plat::BoolParameter& compareFbParam();

 private:
  // An early comparison's job: info with the changes waiting here, the
  // buffer grabbed for it. False (nothing taken) where it cannot go early.
  bool takeEarlyJob(const rfb::UpdateInfo& info, rfb::UpdateInfo* job);

  agent::SDesktop* desktop_;
  agent::SServer& server_;
  plat::String name_;
  aud::AudioSource* audioSource_ = nullptr;
  rfb::PixelBuffer* pb_ = nullptr;
  // The black buffer of viewers that may not view, made on first use.
  rfb::ManagedPixelBuffer* substitute() const;
  mutable std::unique_ptr<rfb::ManagedPixelBuffer> substitute_;
  rfb::SimpleUpdateTracker tracker_;
  rfb::PixelBufferComparer comparer_;
  // Where the compared copy holds the buffer's pixels of the last
  // comparison there: all of it, once compared with CompareFB on, less
  // what later went uncompared. Changes gathered since lie beside it.
  rfb::Region compared_;
  bool started_ = false;
  bool view_ = true;
  // Counts comparisons that found changes, and new buffers: a copy of an
  // older count is stale.
  uint64_t generation_ = 0;
  std::shared_ptr<rfb::ManagedPixelBuffer> frozen_;
  // The copy before, still read when frozen_ began, for the next.
  std::shared_ptr<rfb::ManagedPixelBuffer> frozenSpare_;
  rfb::Region frozenCovers_;
  uint64_t frozenGeneration_ = 0;
  plat::Timer frozenTimer_;

  // Tells the loop that a comparison with work to follow ended; made on
  // first use, and outlives the comparison thread, which kicks it.
  std::unique_ptr<io::FdKicker> kicker_;
  std::function<void()> then_;
  // The thread of early comparisons, made on first use.
  class Comparison;
  std::unique_ptr<Comparison> comparison_;
  bool comparing_ = false;
  rfb::Region begun_;  // what the comparison under way compares
  // Compared early and not yet given by compare().
  rfb::SimpleUpdateTracker early_;

  bool handleTimeout(plat::Timer* timer) override;
  void kicked(io::FdKicker* kicker, rdr::InStream& in) override;
};

}  // namespace svr
