#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/LogDest.h"
#include "plat/LogSrc.h"

namespace plattest {

// Collects what the named sources write at up to level, as "source: text"
// lines, on the thread that logs (tests read it on that thread). A name no
// source has fails the test: it would capture nothing.
class LogCapture : public plat::LogDest {
 public:
  explicit LogCapture(std::vector<std::string> sources, int level = 100) : plat::LogDest(nullptr) {
    // Several units may each have a source of the same name.
    for (const std::string& name : sources) {
      bool found = false;
      for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc()) {
        if (name != s->getName()) continue;
        s->setDestLevel(this, level);
        found = true;
      }
      if (!found) ADD_FAILURE() << "no log source " << name;
    }
  }
  ~LogCapture() override { plat::LogSrc::forgetDest(this); }
  void write(int level, const char* src, const char* text) override {
    lines.push_back(std::string(src) + ": " + text);
    texts.emplace_back(text);
    levels.push_back(level);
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
  // The start of a line's text.
  bool hasTextStarting(const std::string& start) const {
    for (const std::string& t : texts)
      if (t.rfind(start, 0) == 0) return true;
    return false;
  }
  void clear() {
    lines.clear();
    texts.clear();
    levels.clear();
  }
  std::string all() const {
    std::string out;
    for (const std::string& l : lines)
      out += l + "\n";
    return out;
  }

  // Three views of the same lines, index for index.
  std::vector<std::string> lines;
  std::vector<std::string> texts;  // without the source
  std::vector<int> levels;
};

}  // namespace plattest
