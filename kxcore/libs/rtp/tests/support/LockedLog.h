#pragma once

// A log destination that collects the lines of the named sources from any
// thread, for tests whose code logs on worker threads.

#include <string>
#include <vector>

#include "plat/LogDest.h"
#include "plat/LogSrc.h"
#include "plat/Mutex.h"

namespace audtest {

// Collects the lines of the named sources from any thread.
class LockedLog : public plat::LogDest {
 public:
  explicit LockedLog(const std::vector<std::string>& sources) : plat::LogDest(nullptr) {
    for (const std::string& name : sources)
      for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
        if (name == s->getName()) s->setDestLevel(this, 100);
  }
  ~LockedLog() override { plat::LogSrc::forgetDest(this); }
  void write(int, const char* src, const char* text) override {
    plat::MutexLocker lock(mutex_);
    lines_.push_back(std::string(src) + ": " + text);
  }
  bool isReady() override { return true; }
  int count(const std::string& part) {
    plat::MutexLocker lock(mutex_);
    int n = 0;
    for (const std::string& l : lines_)
      if (l.find(part) != std::string::npos) n++;
    return n;
  }
  std::string all() {
    plat::MutexLocker lock(mutex_);
    std::string out;
    for (const std::string& l : lines_)
      out += l + "\n";
    return out;
  }

 private:
  plat::Mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace audtest
