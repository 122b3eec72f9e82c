#include "svr/SharedDesktop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/SDesktop.h"
#include "io/FdKicker.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/FullFramePixelBuffer.h"
#include "rfb/Region.h"
#include "rfb/UpdateInfo.h"

namespace svr {

namespace {
// The server's source, not one of its own: a log setting that names
// "SServerRfb" still shows the shared desktop's start and stop.
plat::LogSrc vlog("SServerRfb");

int64_t areaOf(const rfb::Region& r) {
  int64_t a = 0;
  for (const rfb::RgnRect& box : r)
    a += rfb::Rect(box).area();
  return a;
}

}  // namespace

// One comparison at a time, on a thread of its own; the lock orders the
// job's reads after the owner's writes before begin, and before its
// writes after end.
class SharedDesktop::Comparison {
 public:
  explicit Comparison(rfb::PixelBufferComparer& comparer)
      : comparer_(comparer), thread_([this] { run(); }) {}
  ~Comparison() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // kicker: kicked once the job ended, or null.
  void begin(rfb::UpdateInfo job, io::FdKicker* kicker) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      kicker_ = kicker;
      left_.clear();
      stop_.store(false, std::memory_order_relaxed);
      ended_.store(false, std::memory_order_relaxed);
      state_ = State::kQueued;
    }
    wake_.notify_all();
  }
  // Waits for the job begun to end: its result, or what it threw. A job
  // the thread has not taken yet comes back as it was, *started false:
  // the thread may be slow to wake on a busy machine, and the owner is not
  // kept waiting for that. stopEarly: one under way ends at its next band,
  // what it left in *left.
  rfb::UpdateInfo end(bool stopEarly, bool* started, rfb::Region* left) {
    std::unique_lock<std::mutex> lock(mutex_);
    *started = state_ != State::kQueued;
    if (!*started) {
      state_ = State::kIdle;
      return std::move(job_);
    }
    if (stopEarly && state_ == State::kRunning) {
      stop_.store(true, std::memory_order_release);
      // It ends within a band of rows: looking for that a moment costs
      // less than sleeping, and waking the drawing thread again.
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
      while (!ended_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
      }
      lock.lock();
    }
    wake_.wait(lock, [this] { return state_ == State::kDone; });
    state_ = State::kIdle;
    *left = std::move(left_);
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    return std::move(job_);
  }
  // Whether the job begun last has ended (and end may take it at once).
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  enum class State { kIdle, kQueued, kRunning, kDone };

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return quit_ || state_ == State::kQueued; });
      if (quit_) return;
      state_ = State::kRunning;
      // job_ and the comparer are this thread's until kDone.
      lock.unlock();
      std::exception_ptr error;
      try {
        comparer_.compare(job_, &stop_, &left_);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      error_ = error;
      state_ = State::kDone;
      ended_.store(true, std::memory_order_release);
      wake_.notify_all();
      if (kicker_) kicker_->kick();
    }
  }

  rfb::PixelBufferComparer& comparer_;  // not owned; outlives this
  std::mutex mutex_;
  std::condition_variable wake_;
  State state_ = State::kIdle;
  bool quit_ = false;
  rfb::UpdateInfo job_;
  rfb::Region left_;
  io::FdKicker* kicker_ = nullptr;  // not owned
  static constexpr int kSpinUs = 200;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::exception_ptr error_;
  std::thread thread_;  // last: runs on the members above
};

plat::BoolParameter& SharedDesktop::compareFbParam() {
  static plat::BoolParameter p("CompareFB", plat::LocKey("svr_param_comparefb"), true);
  return p;
}

SharedDesktop::SharedDesktop(const char* name, agent::SDesktop* desktop, agent::SServer& server)
    : desktop_(desktop), server_(server), name_(name ? name : ""), frozenTimer_(this) {}

SharedDesktop::~SharedDesktop() {
  frozenTimer_.stop();
  settle();
  stop();
}

bool SharedDesktop::start() {
  if (started_) return true;
  vlog.write(100, "starting desktop");
  desktop_->start(&server_);
  started_ = true;
  if (pb_) return true;
  started_ = false;
  desktop_->stop();
  return false;
}

void SharedDesktop::stop() {
  settle();
  then_ = nullptr;
  if (!started_) return;
  vlog.write(100, "no authenticated clients - stopping desktop");
  started_ = false;
  desktop_->stop();
  comparer_.setPixelBuffer(nullptr);
  compared_.clear();
  tracker_.clear();
  early_.clear();
  // Each as large as the frame buffer; the next viewers make new ones.
  frozen_.reset();
  frozenSpare_.reset();
  frozenCovers_.clear();
  substitute_.reset();
}

bool SharedDesktop::setName(const char* name) {
  if (!name || std::strcmp(name_.str(), name) == 0) return false;
  name_ = plat::String(name);
  return true;
}

void SharedDesktop::setPixelBuffer(rfb::PixelBuffer* pb) {
  PLAT_ASSERT(pb_ || !started_ || pb);
  settle();
  early_.clear();
  pb_ = pb;
  substitute_.reset();
  comparer_.setPixelBuffer(pb_);
  compared_.clear();
  if (!pb_) return;
  tracker_.resetTo(pb_->getRect());
  generation_++;
}

rfb::PixelBuffer* SharedDesktop::updateSource(bool viewAllowed) const {
  if (viewAllowed && view_) return pb_;
  return substitute();
}

rfb::ManagedPixelBuffer* SharedDesktop::substitute() const {
  if (!pb_) return nullptr;
  // Made when a viewer first needs it: most desktops never have one that
  // may not view, and the buffer is as large as the desktop's.
  if (!substitute_) {
    substitute_ = std::make_unique<rfb::ManagedPixelBuffer>(pb_->getPF(), pb_->getRect());
    int stride = 0;
    const rfb::Rect& r = substitute_->getRect();
    uint8_t* p = substitute_->getPixelsRW(r, &stride);
    const size_t bytes = size_t(pb_->getPF().bpp / 8);
    for (int y = 0; y < r.height(); y++)
      std::memset(p + size_t(y) * size_t(stride) * bytes, 0, size_t(r.width()) * bytes);
  }
  return substitute_.get();
}

void SharedDesktop::addUpdate(const rfb::UpdateInfo& info) {
  if (!info.copied.isEmpty()) tracker_.addCopied(info);
  if (!info.changed.isEmpty()) tracker_.addChanged(info.changed);
}

void SharedDesktop::addChanged(const rfb::Region& r) {
  tracker_.addChanged(r);
}

rfb::UpdateInfo SharedDesktop::compare() {
  settle();
  // The pass that was to follow an early comparison is this one.
  then_ = nullptr;
  rfb::UpdateInfo ui = tracker_.takeUpdate();
  if (!pb_) return rfb::UpdateInfo();
  const rfb::Region all = ui.copied.unite(ui.changed);
  if (!all.isEmpty()) {
    // Pixels changed: a copy made before holds older ones.
    generation_++;
    pb_->grabRegion(all);
    if (compareFbParam().getValue()) {
      comparer_.compare(ui);
      compared_.assignUnion(all);
    } else {
      compared_.assignSubtract(all);
    }
  }
  if (early_.isEmpty()) return ui;
  // The early changes came first: a copy since moves their pixels too.
  if (!ui.copied.isEmpty()) early_.addCopied(ui);
  if (!ui.changed.isEmpty()) early_.addChanged(ui.changed);
  rfb::UpdateInfo merged = early_.takeUpdate();
  // As the comparer gives it: no copy under a change.
  merged.copied.assignSubtract(merged.changed);
  if (merged.copied.isEmpty()) merged.copyDelta = plat::Point();
  return merged;
}

bool SharedDesktop::beginCompare(const rfb::UpdateInfo& info) {
  return beginCompare(info, nullptr);
}

bool SharedDesktop::takeEarlyJob(const rfb::UpdateInfo& info, rfb::UpdateInfo* job) {
  if (!pb_ || !started_ || !compareFbParam().getValue() || !info.copied.isEmpty() ||
      info.changed.isEmpty())
    return false;
  settle();
  // Changes that wait here came before and go along; a copy among them
  // must be compared before what follows it, here.
  if (tracker_.hasCopy()) return false;
  *job = tracker_.takeUpdate();
  job->changed.assignUnion(info.changed);
  generation_++;
  pb_->grabRegion(job->changed);
  return true;
}

bool SharedDesktop::beginCompare(const rfb::UpdateInfo& info, std::function<void()> then) {
  rfb::UpdateInfo job;
  if (!takeEarlyJob(info, &job)) return false;
  if (!comparison_) comparison_ = std::make_unique<Comparison>(comparer_);
  begun_ = job.changed;
  // Work still to follow an earlier comparison follows this one, which
  // took that one's result along.
  if (then) {
    if (!kicker_)
      kicker_ = std::make_unique<io::FdKicker>(static_cast<io::FdKickerCallback*>(this));
    then_ = std::move(then);
  }
  comparison_->begin(std::move(job), then_ ? kicker_.get() : nullptr);
  comparing_ = true;
  return true;
}

bool SharedDesktop::compareNow(const rfb::UpdateInfo& info) {
  rfb::UpdateInfo job;
  if (!takeEarlyJob(info, &job)) return false;
  const rfb::Region all = job.changed;
  try {
    comparer_.compare(job);
  } catch (std::exception& e) {
    // As a comparison on the thread that failed: compared with the next.
    vlog.error("comparison: %s", e.what());
    compared_.assignSubtract(all);
    tracker_.addChanged(all);
    return true;
  }
  compared_.assignUnion(all);
  early_.addChanged(job.changed);
  return true;
}

void SharedDesktop::kicked(io::FdKicker* kicker, rdr::InStream&) {
  io::drainInput(kicker);
  // A kick of a comparison whose result a pass took before may come while
  // the next one runs: that one kicks in turn.
  if (!then_ || (comparing_ && !comparison_->ended())) return;
  std::exchange(then_, nullptr)();
}

void SharedDesktop::settle(bool stopEarly) {
  if (!comparing_) return;
  comparing_ = false;
  const rfb::Region begun = std::move(begun_);
  begun_.clear();
  try {
    bool started = true;
    rfb::Region left;
    rfb::UpdateInfo done = comparison_->end(stopEarly, &started, &left);
    // A job taken back before it ran kicks nobody: the work to follow
    // still runs.
    if (!started && then_) kicker_->kick();
    if (!started) {
      // Gathered again, to go with the next comparison.
      tracker_.putBack(std::move(done));
      return;
    }
    early_.addChanged(done.changed);
    compared_.assignUnion(begun.subtract(left));
    if (!left.isEmpty()) {
      compared_.assignSubtract(left);
      rfb::UpdateInfo rest;
      rest.changed = std::move(left);
      tracker_.putBack(std::move(rest));
    }
  } catch (std::exception& e) {
    // As a comparison here that failed: compared again with the next.
    vlog.error("comparison: %s", e.what());
    compared_.assignSubtract(begun);
    tracker_.addChanged(begun);
  }
}

bool SharedDesktop::comparedCopyHolds(const rfb::Region& needed) {
  settle();
  if (!pb_ || !compareFbParam().getValue()) return false;
  // A large change compared is in the compared copy already, pixel for
  // pixel, as the viewers' changes were found: readers take that copy,
  // which is copied only should it change while they read, then at most
  // once, and at most kSavedShareParts times what a copy of the change
  // would cost. Pixels changed since the comparison reach the viewers with
  // the next one.
  const rfb::Region inside = needed.intersect(rfb::Region(pb_->getRect()));
  const rfb::ManagedPixelBuffer& saved = comparer_.savedCopy();
  return !inside.isEmpty() && areaOf(inside) * kSavedShareParts >= pb_->getRect().area() &&
         inside.subtract(compared_).isEmpty() && !tracker_.touches(inside) &&
         saved.getPF() == pb_->getPF() && saved.getRect() == pb_->getRect() && saved.getData();
}

std::shared_ptr<rfb::ManagedPixelBuffer> SharedDesktop::frozen(const rfb::Region& needed) {
  PLAT_ASSERT(pb_);
  if (comparedCopyHolds(needed)) return comparer_.shareSavedCopy();
  const bool fits = frozen_ && frozen_->getPF() == pb_->getPF() && frozen_->getRect() == pb_->getRect();
  if (!fits || frozenGeneration_ != generation_) {
    // A copy nobody reads any more is filled again; one still read is kept
    // for the next change, once its readers let it go, with its memory.
    if (!fits || frozen_.use_count() > 1) {
      const bool spareFits = frozenSpare_ && frozenSpare_.use_count() == 1 &&
                             frozenSpare_->getPF() == pb_->getPF() &&
                             frozenSpare_->getRect() == pb_->getRect();
      std::shared_ptr<rfb::ManagedPixelBuffer> next =
          spareFits ? std::move(frozenSpare_)
                    : std::make_shared<rfb::ManagedPixelBuffer>(pb_->getPF(), pb_->getRect());
      if (fits) frozenSpare_ = std::move(frozen_);
      frozen_ = std::move(next);
    }
    frozenCovers_.clear();
    frozenGeneration_ = generation_;
  }
  // Readers of the copy read only what it covered when they got it: what
  // is added now lies beside that.
  const rfb::Region missing = needed.intersect(rfb::Region(pb_->getRect())).subtract(frozenCovers_);
  for (const rfb::RgnRect& box : missing) {
    const rfb::Rect r(box);
    int stride = 0;
    uint8_t* dst = frozen_->getPixelsRW(r, &stride);
    pb_->getImage(dst, r, stride);
  }
  frozenCovers_.assignUnion(missing);
  return frozen_;
}

void SharedDesktop::frozenDone() {
  settle();
  if ((frozen_ && frozen_.use_count() == 1) || (frozenSpare_ && frozenSpare_.use_count() == 1) ||
      comparer_.hasIdleSpare())
    frozenTimer_.start(kFrozenKeepMs);
}

bool SharedDesktop::handleTimeout(plat::Timer*) {
  settle();
  if (frozen_ && frozen_.use_count() == 1) {
    frozen_.reset();
    frozenCovers_.clear();
  }
  if (frozenSpare_ && frozenSpare_.use_count() == 1) frozenSpare_.reset();
  comparer_.dropIdleSpare();
  return false;
}

void SharedDesktop::copySent(uint8_t* block, const rfb::Rect& r) const {
  // Called in a pass, after its comparison.
  PLAT_ASSERT(!comparing_);
  const rfb::ManagedPixelBuffer& saved = comparer_.savedCopy();
  if (!view_ && pb_) {
    substitute()->getImage(block, r, 0);
  } else if (compareFbParam().getValue() && saved.getPF() == pb_->getPF() &&
             saved.getRect().encloses(r) && saved.getData()) {
    rfb::FullFramePixelBuffer copy(saved.getPF(), saved.getRect(), nullptr, saved.getData(),
                                   saved.getStride());
    copy.getImage(block, r, 0);
  } else {
    pb_->getImage(block, r, 0);
  }
}

}  // namespace svr
