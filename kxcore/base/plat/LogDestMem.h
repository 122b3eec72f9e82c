#pragma once

// The in-memory log store: keeps messages that no destination could take,
// above all everything logged before the log settings are final, and replays
// them to a destination when the Log text is applied. Bounded at 500
// messages plus a marker, so a long start-up cannot exhaust memory.

#include <string>
#include <vector>

#include "plat/LogDest.h"
#include "plat/Mutex.h"

namespace plat {

class LogDestMem : public LogDest {
 public:
  static constexpr int kMaxEntries = 500;

  struct Entry {
    int level;
    std::string source;
    std::string text;
  };

  static LogDestMem& instance();

  LogDestMem();  // unnamed: no Log element can target it
  ~LogDestMem() override;

  void write(int level, const char* srcName, const char* text) override;
  bool isReady() override { return true; }

  // Writes every entry of level <= level to dest, between a start and a
  // finish line; writes nothing at all when no entry qualifies. The entries
  // stay.
  void replay(LogDest* dest, int level);
  // Removes every entry of level <= level, keeping the order of the others.
  void prune(int level);
  void clear();

  // A copy of the entries, for tests and diagnostics.
  std::vector<Entry> entries() const;

 private:
  mutable Mutex mutex_;
  std::vector<Entry> entries_;
  bool replaying_ = false;
};

}  // namespace plat
