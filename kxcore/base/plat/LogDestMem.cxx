/*
 * Buffers messages in a vector behind a recursive mutex; replay() only reads them, so a caller can
 * feed several destinations before prune() or clear() drops them.
 */
#include "plat/LogDestMem.h"

namespace plat {

LogDestMem& LogDestMem::instance() {
  // Never destroyed: static destructors of other units may still log.
  static LogDestMem* store = new LogDestMem;
  return *store;
}

LogDestMem::LogDestMem() : LogDest(nullptr) {}

LogDestMem::~LogDestMem() = default;

void LogDestMem::write(int level, const char* srcName, const char* text) {
  MutexLocker lock(mutex_);
  // True here only when a destination logs from inside replay() on the same thread; dropping that
  // message keeps the vector replay() is iterating over unchanged.
  if (replaying_) return;
  size_t n = entries_.size();
  if (n < kMaxEntries) {
    entries_.push_back({level, srcName ? srcName : "", text ? text : ""});
  } else if (n == kMaxEntries) {
    // The marker brings the size to 501, so neither branch matches again until prune() or clear()
    // makes room.
    entries_.push_back({0, "LogDestMem", "Too many messages, discarding further ones"});
  }
}

void LogDestMem::replay(LogDest* dest, int level) {
  MutexLocker lock(mutex_);
  bool wasReplaying = replaying_;
  replaying_ = true;
  bool started = false;
  for (const Entry& e : entries_) {
    if (e.level > level) continue;
    if (!started) {
      dest->write(level, "LogDestMem", "Start replaying stored messages");
      started = true;
    }
    dest->write(e.level, e.source.c_str(), e.text.c_str());
  }
  if (started) dest->write(level, "LogDestMem", "Finished replaying stored messages");
  replaying_ = wasReplaying;
}

void LogDestMem::prune(int level) {
  MutexLocker lock(mutex_);
  std::erase_if(entries_, [level](const Entry& e) { return e.level <= level; });
}

void LogDestMem::clear() {
  MutexLocker lock(mutex_);
  entries_.clear();
}

std::vector<LogDestMem::Entry> LogDestMem::entries() const {
  MutexLocker lock(mutex_);
  return entries_;
}

}  // namespace plat
