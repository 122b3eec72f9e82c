/*
 * Records log output for tests, finds a log source by walking the global list, and cuts text into
 * lines. Logging threads append through write() under a mutex, and texts() copies the messages out
 * under the same one.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "plat/LogDest.h"
#include "plat/LogSrc.h"

// A destination that records what it is given, from any thread (log sources
// write to their destinations from the thread that logs).
class CaptureDest : public plat::LogDest {
 public:
  struct Line {
    int level;
    std::string source;
    std::string text;
  };
  explicit CaptureDest(const char* name = nullptr, bool ready = true)
      : plat::LogDest(name), ready_(ready) {}
  void write(int level, const char* srcName, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back({level, srcName, text});
  }
  bool isReady() override { return ready_; }
  void setReady(bool ready) { ready_ = ready; }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines)
      out.push_back(l.text);
    return out;
  }

  // Reading this directly takes no lock, so do it only when no thread can still be logging;
  // texts() may be called at any time.
  std::vector<Line> lines;

 private:
  bool ready_;
  mutable std::mutex mutex_;
};

inline plat::LogSrc* findLogSrc(const char* name) {
  for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc()) {
    // Compares the characters, not the pointers; the first source of that name wins.
    if (std::string(s->getName()) == name) return s;
  }
  return nullptr;
}

// Lines of a text, without their line feeds.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without a line feed ends at the end of the text. Left at npos, nl + 1 would wrap
    // to 0 and the loop would start over. "a\nb" gives "a" and "b"; "a\n" gives just "a".
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}
