#include "svr/SharedEncodes.h"

#include <algorithm>
#include <utility>

#include "io/LoopWorkers.h"
#include "rfb/RectRecorder.h"

namespace svr {

bool SharedEncodes::Key::operator==(const Key& o) const {
  return encoding == o.encoding && major == o.major && source == o.source &&
         cursor == o.cursor && cursorAge == o.cursorAge && encoder == o.encoder && pf == o.pf &&
         changed.equals(o.changed);
}

namespace {

// How long the spare recorders stay unused before their memory goes. One is
// as large as a whole update: kept while updates come about twice a second
// or more, where its pages would otherwise be new each time; a desktop
// still for longer pays them once again.
constexpr int kSpareKeepMs = 500;

}  // namespace

// Spares and recordings let go on a worker: the job that ends there, and
// then on the loop, holds nothing any more.
struct SharedEncodes::Drop : io::LoopWorkers::Job {
  void run() override {
    spares.clear();
    entries.clear();
  }
  std::vector<Spare> spares;
  std::vector<Entry> entries;
};

SharedEncodes::SharedEncodes(std::function<void()> pass)
    : pass_(std::move(pass)), passTimer_(this), spareTimer_(this) {}

void SharedEncodes::contentChanged() {
  contentAge_++;
  entries_.clear();
}

std::shared_ptr<const rfb::RectRecorder> SharedEncodes::find(const Key& key) {
  for (const Entry& e : entries_)
    if (e.key == key) return e.recording;
  return nullptr;
}

void SharedEncodes::recorded(const Key& key, std::shared_ptr<const rfb::RectRecorder> recording) {
  if (find(key)) return;
  if (entries_.size() >= kMaxKept) entries_.erase(entries_.begin());
  entries_.push_back({key, std::move(recording)});
  recordings_++;
}

void SharedEncodes::encodingElsewhere(const Key& key) {
  inFlight_.push_back({key, contentAge_});
}

bool SharedEncodes::beingEncoded(const Key& key) const {
  return std::any_of(inFlight_.begin(), inFlight_.end(), [&](const InFlight& f) {
    return f.content == contentAge_ && f.key == key;
  });
}

void SharedEncodes::encodedElsewhere(const Key& key,
                                     std::shared_ptr<const rfb::RectRecorder> recording) {
  auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                         [&](const InFlight& f) { return f.key == key; });
  if (it == inFlight_.end()) return;
  // Pixels that changed while it ran make it a picture of the past.
  if (recording && it->content == contentAge_) recorded(key, std::move(recording));
  inFlight_.erase(it);
  if (waiters_ && !passTimer_.isRunning()) passTimer_.start(0);
}

std::shared_ptr<rfb::RectRecorder> SharedEncodes::recorder(int idealSize, int headerBytes,
                                                            int major) {
  spareUsed_ = true;
  if (!spareTimer_.isRunning()) spareTimer_.start(kSpareKeepMs);
  auto idle = [](const Spare& s) { return s.recorder && s.recorder.use_count() == 1; };
  for (Spare& s : spares_) {
    if (idle(s) && s.idealSize == idealSize && s.headerBytes == headerBytes && s.major == major) {
      s.recorder->clear();
      return s.recorder;
    }
  }
  auto made = std::make_shared<rfb::RectRecorder>(idealSize, headerBytes, major);
  for (Spare& s : spares_) {
    if (idle(s)) {
      s = {idealSize, headerBytes, major, made};
      return made;
    }
  }
  if (spares_.size() < kMaxSpares) spares_.push_back({idealSize, headerBytes, major, made});
  return made;
}

bool SharedEncodes::handleTimeout(plat::Timer* timer) {
  if (timer == &spareTimer_) {
    if (spareUsed_) {
      spareUsed_ = false;
      return true;
    }
    // Those still out go with their last holder. Nothing recorded for a
    // while: the desktop is still, and what its viewers were to take they
    // have taken.
    if (dropWorkers_) {
      auto drop = std::make_shared<Drop>();
      drop->spares.swap(spares_);
      drop->entries.swap(entries_);
      dropWorkers_->submit(std::move(drop));
    }
    spares_.clear();
    entries_.clear();
    return false;
  }
  waiters_ = false;
  pass_();
  return false;
}

}  // namespace svr
