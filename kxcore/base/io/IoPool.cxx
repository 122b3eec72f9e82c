/*
 * Moves connections between an idle list, which owns them, and an active list, which only marks a
 * key as busy until a deadline. A PoolConnector takes an idle connection, else queues in waiting_
 * while its key is busy, else opens a new one and is listed as active by its opener until the
 * connection exists. returnIo brings a connection back, either straight to a waiter or to the idle
 * list. Changes to the active list wake waiters whose key became free; they start again from the
 * loop and repeat the same choice.
 */
#include "io/IoPool.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "io/Io.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "rdr/InStream.h"

namespace io {

namespace {

plat::LogSrc vlog("IoPool");

constexpr int64_t kUnitsPerMs = 10000;

// Rounds up, so the timer does not fire just before the deadline and find nothing due: 10001 units
// give 2 ms, not 1. Past deadlines give 0, and very long delays are capped at INT_MAX.
int delayMs(int64_t units) {
  if (units <= 0) return 0;
  int64_t ms = (units + kUnitsPerMs - 1) / kUnitsPerMs;
  return ms > INT_MAX ? INT_MAX : int(ms);
}

// Whether a connection at rest has anything to say: null when not, else
// the reason it cannot be kept.
const char* restlessReason(Io* io, plat::Exception& error) {
  rdr::InStream& in = io->getInStream();
  try {
    // The check does not wait. Bytes nobody asked for would be taken by the next user as the start
    // of its own reply, so such a connection is not reusable.
    if (in.nUnread() > 0 || in.check(false, 1)) return "extra data sent";
  } catch (rdr::EndOfStream&) {
    return "end of stream";
  } catch (plat::Exception& e) {
    error = e;
    return "read error";
  }
  return nullptr;
}

}  // namespace

IoPool::Factory::~Factory() = default;

IoPool::IoPool(Factory* factory) : factory_(factory), idleTimer_(this), waitTimer_(this) {}

IoPool::~IoPool() {
  if (!idle_.empty()) {
    vlog.debug("Open Ios in pool at shutdown: %d", int(idle_.size()));
    for (const Idle& e : idle_)
      vlog.debug("  %s", e.key.c_str());
  }
  // PoolConnectors keep a raw pointer to the pool and use it when destroyed, so they must be gone
  // from these lists first.
  PLAT_ASSERT(active_.empty() && waiting_.empty());
  for (Idle& e : idle_)
    e.io->shutdown(false, false);
  idle_.clear();
  idleTimer_.stop();
  waitTimer_.stop();
}

std::unique_ptr<IoPool::PoolConnector> IoPool::makeConnector(const char* key, int waitMs) {
  return std::make_unique<PoolConnector>(this, key, waitMs);
}

int64_t IoPool::openStartTime(IoConnector* connector) {
  auto* pc = dynamic_cast<PoolConnector*>(connector);
  return pc ? pc->openStart() : -1;
}

int IoPool::idleCount(const char* key) const {
  int n = 0;
  for (const Idle& e : idle_)
    n += !key || e.key == key;
  return n;
}

void IoPool::addActive(const std::string& key, Io* io, IoConnector* opener, int waitMs) {
  active_.push_back({key, io, opener, plat::monoTime() + int64_t(waitMs) * kUnitsPerMs});
  rearm();
}

void IoPool::removeActive(Io* io, IoConnector* opener) {
  for (auto i = active_.begin(); i != active_.end(); ++i) {
    // The null guards matter: an entry for an opener has a null io and an entry for a connection
    // has a null opener, so comparing nulls would match the wrong entry.
    if ((io && i->io == io) || (opener && i->opener == opener)) {
      active_.erase(i);
      break;
    }
  }
  rearm();
  wakeWaiters();
}

void IoPool::wakeWaiters() {
  // n advances only past waiters that stay, since an erase moves the next one into slot n. Several
  // waiters of one key may be restarted together; the first to run makes the key active again and
  // the others find it busy.
  for (size_t n = 0; n < waiting_.size();) {
    PoolConnector* pc = waiting_[n];
    bool busy = std::any_of(active_.begin(), active_.end(),
                            [&](const Active& a) { return a.key == pc->key_; });
    if (busy) {
      n++;
      continue;
    }
    pc->waitTimer_.stop();
    waiting_.erase(waiting_.begin() + long(n));
    // Runs again from the loop and finds the idle or the free key.
    pc->restart();
  }
}

void IoPool::removeWaiting(PoolConnector* pc) {
  auto i = std::find(waiting_.begin(), waiting_.end(), pc);
  if (i != waiting_.end()) waiting_.erase(i);
}

std::list<IoPool::Idle>::iterator IoPool::findIdle(Io* io) {
  return std::find_if(idle_.begin(), idle_.end(), [&](const Idle& e) { return e.io == io; });
}

// The entry goes before the shutdown, so a call back into the pool no longer finds it.
void IoPool::closeIdle(std::list<Idle>::iterator i) {
  Io* io = i->io;
  idle_.erase(i);
  io->shutdown(false, false);
}

void IoPool::returnIo(const char* key, Io* io) {
  PLAT_ASSERT(findIdle(io) == idle_.end());
  // At rest the pool listens to it, which also keeps its reads from
  // blocking.
  io->setHandler(this, true);
  plat::Exception error;
  if (const char* reason = restlessReason(io, error)) {
    if (error.message()[0])
      vlog.debug("Not storing Io to %s in pool, %s: %s", key, reason, error.message());
    else
      vlog.debug("Not storing Io to %s in pool, %s", key, reason);
    removeActive(io, nullptr);
    io->shutdown(false, false);
    return;
  }
  // The earliest waiter for the key is served first, as new ones are added at the end.
  for (auto w = waiting_.begin(); w != waiting_.end(); ++w) {
    PoolConnector* pc = *w;
    if (pc->key_ != key) continue;
    vlog.debug("Immediately re-using open Io to %s", key);
    waiting_.erase(w);
    pc->waitTimer_.stop();
    // Erased here without removeActive, which would see the key free for a moment and restart the
    // other waiters for it.
    for (auto i = active_.begin(); i != active_.end(); ++i) {
      if (i->io == io) {
        active_.erase(i);
        break;
      }
    }
    io->setHandler(nullptr);
    addActive(key, io, nullptr, pc->waitMs_);
    pc->deliver(io);
    return;
  }
  // An entry whose deadline passed is already gone, and then this removes nothing.
  removeActive(io, nullptr);
  if (idleCount(key) >= maxIdlePerKey) {
    vlog.debug("Not storing Io to %s in pool, connection limit reached", key);
    io->shutdown(false, false);
    return;
  }
  idle_.push_back({key, io, plat::monoTime()});
  // With older idle entries the timer already runs for the front one, which expires first because
  // entries are appended in order of lastUse.
  if (idle_.size() == 1) rearm();
}

// Only the bookkeeping ends here; the connection is not shut down. A connection whose deadline has
// passed is no longer listed, and the call does nothing.
void IoPool::discard(Io* io, const char* reason) {
  for (auto i = active_.begin(); i != active_.end(); ++i) {
    if (i->io == io) {
      vlog.debug("Discarding Io to %s from pool, %s", i->key.c_str(), reason);
      active_.erase(i);
      rearm();
      wakeWaiters();
      return;
    }
  }
}

void IoPool::dropIdle() {
  while (!idle_.empty())
    closeIdle(idle_.begin());
  idleTimer_.stop();
}

void IoPool::readable(Io* io) {
  auto i = findIdle(io);
  if (i == idle_.end()) return;
  plat::Exception error;
  const char* reason = restlessReason(io, error);
  if (!reason) return;
  vlog.debug("Removing Io to %s from pool", i->key.c_str());
  if (error.message()[0])
    vlog.debugVerbose("  [%s] %s", error.type(), error.message());
  else
    vlog.debugVerbose("  %s", strcmp(reason, "end of stream") == 0 ? "[EndOfStream] end of stream"
                                                                   : "unexpected data");
  closeIdle(i);
  rearm();
}

// The connection is about to delete itself, so its entry is dropped without another shutdown.
void IoPool::shutdownComplete(Io* io) {
  auto i = findIdle(io);
  if (i == idle_.end()) return;
  vlog.debug("Removing Io to %s from pool, unexpected shutdown", i->key.c_str());
  idle_.erase(i);
  rearm();
}

bool IoPool::handleTimeout(plat::Timer* timer) {
  int64_t now = plat::monoTime();
  if (timer == &idleTimer_) {
    for (auto i = idle_.begin(); i != idle_.end();) {
      auto next = std::next(i);
      // With idleTimeMs at 60000 an entry goes once 600000000 units have passed since it was
      // returned.
      if (now - i->lastUse >= int64_t(idleTimeMs) * kUnitsPerMs) {
        vlog.debug("Removing Io to %s from pool, idle time reached", i->key.c_str());
        closeIdle(i);
      }
      i = next;
    }
    rearm();
  } else {
    for (auto i = active_.begin(); i != active_.end();) {
      auto next = std::next(i);
      if (i->deadline <= now) {
        bool waited = std::any_of(waiting_.begin(), waiting_.end(),
                                  [&](PoolConnector* pc) { return pc->key_ == i->key; });
        if (waited) vlog.debug("Open Io to %s exceeded wait time", i->key.c_str());
        // The connection stays with its user; it only stops counting as
        // busy.
        active_.erase(i);
      }
      i = next;
    }
    rearm();
    wakeWaiters();
  }
  return false;
}

void IoPool::rearm() {
  int64_t now = plat::monoTime();
  if (idle_.empty())
    idleTimer_.stop();
  else
    idleTimer_.start(delayMs(idle_.front().lastUse + int64_t(idleTimeMs) * kUnitsPerMs - now));
  if (active_.empty())
    waitTimer_.stop();
  else
    waitTimer_.start(delayMs(active_.front().deadline - now));
}

// waitTimer_ reports to its own small callback object, because the base class already uses
// handleTimeout for the start timer.
IoPool::PoolConnector::PoolConnector(IoPool* pool, const char* key, int waitMs)
    : pool_(pool), key_(key), waitMs_(waitMs), waitTimer_(&waitCb_) {
  waitCb_.owner = this;
}

IoPool::PoolConnector::~PoolConnector() {
  cancel();
}

bool IoPool::PoolConnector::WaitTimer::handleTimeout(plat::Timer*) {
  owner->waitExpired();
  return false;
}

void IoPool::PoolConnector::startConnect() {
  for (auto i = pool_->idle_.begin(); i != pool_->idle_.end(); ++i) {
    if (i->key != key_) continue;
    vlog.debug("Re-using open Io to %s", key_.c_str());
    Io* io = i->io;
    pool_->idle_.erase(i);
    // Detaches the pool, so that later events do not reach it while the connection is in use.
    io->setHandler(nullptr);
    pool_->addActive(key_, io, nullptr, waitMs_);
    pool_->rearm();
    deliver(io);
    return;
  }
  for (const Active& a : pool_->active_) {
    if (a.key != key_) continue;
    vlog.debug("Waiting to re-use open Io to %s", key_.c_str());
    PLAT_ASSERT(std::find(pool_->waiting_.begin(), pool_->waiting_.end(), this) ==
                pool_->waiting_.end());
    pool_->waiting_.push_back(this);
    // A backstop: with waitMs 100 this fires after 200 ms, while a busy entry made with the same
    // wait expires after 100 ms and wakes the waiter sooner.
    waitTimer_.start(2 * waitMs_);
    return;
  }
  vlog.debug("Creating new Io to %s", key_.c_str());
  open();
}

void IoPool::PoolConnector::open() {
  try {
    std::unique_ptr<IoConnector> c = pool_->factory_->createConnector(key_.c_str());
    if (!c) throw plat::Exception(plat::kFmt, "No connector for %s", key_.c_str());
    if (opener_) pool_->removeActive(nullptr, opener_.get());
    opener_ = std::move(c);
    openStart_ = plat::monoTime();
    // Listed before start, so other connectors for the key wait for this attempt instead of
    // opening their own.
    pool_->addActive(key_, nullptr, opener_.get(), waitMs_);
    opener_->start(this);
  } catch (plat::Exception& e) {
    // Takes the opener's active entry out before the failure is reported; failed comes last
    // because the callback may destroy this connector.
    cancel();
    failed(e);
  }
}

// Opens although the key may still be busy, so a key can have several active entries.
void IoPool::PoolConnector::waitExpired() {
  vlog.debug("Timed out waiting to re-use open Io to %s, making new Io", key_.c_str());
  pool_->removeWaiting(this);
  open();
}

void IoPool::PoolConnector::cancel() {
  pool_->removeWaiting(this);
  waitTimer_.stop();
  if (opener_) {
    IoConnector* opener = opener_.get();
    // Releasing first: waking waiters must not see this opener.
    std::unique_ptr<IoConnector> old = std::move(opener_);
    pool_->removeActive(nullptr, opener);
  }
}

void IoPool::PoolConnector::connected(IoConnector*, IoPtr opened) {
  Io* io = opened.release();
  IoConnector* opener = opener_.get();
  // The opener reported last and touches nothing after, so it may go.
  std::unique_ptr<IoConnector> old = std::move(opener_);
  // Removal may restart waiters, but they run later from the loop, when the entry added next
  // already marks the key as busy.
  pool_->removeActive(nullptr, opener);
  pool_->addActive(key_, io, nullptr, waitMs_);
  old.reset();
  deliver(io);
}

void IoPool::PoolConnector::connectFailed(IoConnector*, const plat::Exception& e) {
  // The error belongs to the opener: keep it alive through the report.
  IoConnector* opener = opener_.get();
  std::unique_ptr<IoConnector> old = std::move(opener_);
  pool_->removeActive(nullptr, opener);
  waitTimer_.stop();
  failed(e);
}

}  // namespace io
