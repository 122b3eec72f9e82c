#pragma once

// Fixtures shared by the os tests: temporary directories, small files and
// running the main thread's event loop until something happened.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "plat/FileOps.h"
#include "plat/LogDest.h"
#include "plat/LogParam.h"
#include "plat/Time.h"

namespace ostest {

// A directory removed with everything in it at the end.
using zeltest::TempDir;

// Writes the text, creating missing directories; mode for the file.
inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) plat::mkDirs(path.substr(0, slash).c_str(), false);
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    text.append(buf, n);
  fclose(f);
  return text;
}

// The identity every os unit expects to be set by the product start-up.
inline void setTestAppInfo() {
  os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
}

// Passes of the main thread's loop until done() or the time limit (ms);
// whether done() became true.
inline bool runLoopUntil(const std::function<bool()>& done, int limitMs = 10000) {
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  int64_t deadline = plat::monoTime() + int64_t(limitMs) * 10000;
  while (!done()) {
    if (plat::monoTime() > deadline) return false;
    loop.processEvents(50);
  }
  return true;
}

// Collects what the chosen log sources write, for the scope of the object.
class LogCapture {
 public:
  // sources: the pattern of the Log element ("ProcessMonitor", "*").
  explicit LogCapture(const char* sources) : saved_(plat::logParamOverride()) {
    dest().clear();
    plat::setLogParam((std::string(sources) + ":ostestcapture:110").c_str());
  }
  ~LogCapture() { plat::setLogParam(saved_.c_str()); }

  // Every line so far, each "<source>: <text>"; those at level 0 (errors).
  std::vector<std::string> lines() const { return dest().lines(); }
  std::vector<std::string> errors() const { return dest().errors(); }
  bool contains(const std::string& text) const {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) n++;
    return n;
  }

 private:
  class Dest : public plat::LogDest {
   public:
    Dest() : plat::LogDest("ostestcapture") {}
    void write(int level, const char* src, const char* text) override {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::string(src) + ": " + text);
      if (level == 0) errors_.push_back(lines_.back());
    }
    bool isReady() override { return true; }
    void clear() {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.clear();
      errors_.clear();
    }
    std::vector<std::string> lines() {
      std::lock_guard<std::mutex> lock(mutex_);
      return lines_;
    }
    std::vector<std::string> errors() {
      std::lock_guard<std::mutex> lock(mutex_);
      return errors_;
    }

   private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> errors_;
  };
  static Dest& dest() {
    static Dest* d = new Dest;  // registered for the rest of the process
    return *d;
  }

  std::string saved_;
};

}  // namespace ostest
