#pragma once

#include <string>
#include <vector>

#include "plat/LogDest.h"
#include "plat/LogSrc.h"

namespace plattest {

// Collects what the named sources write at up to level, as "source: text"
// lines, on the thread that logs (tests read it on that thread).
class LogCapture : public plat::LogDest {
 public:
  explicit LogCapture(std::vector<std::string> sources, int level = 100) : plat::LogDest(nullptr) {
    for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
      for (const std::string& name : sources)
        if (name == s->getName()) s->setDestLevel(this, level);
  }
  ~LogCapture() override { plat::LogSrc::forgetDest(this); }
  void write(int, const char* src, const char* text) override {
    lines.push_back(std::string(src) + ": " + text);
  }
  bool isReady() override { return true; }
  // A whole line.
  bool has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // Part of a line.
  bool contains(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string out;
    for (const std::string& l : lines)
      out += l + "\n";
    return out;
  }

  std::vector<std::string> lines;
};

}  // namespace plattest
