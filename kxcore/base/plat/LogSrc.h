#pragma once

// A named source of log messages. Every source file that logs owns one,
// created at static initialisation; all sources form one process-wide list.
// Which destination receives which source up to which level is set by the
// Log text (see LogParam.h).

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>

#include <atomic>

namespace plat {

class LogDest;

class LogSrc {
 public:
  // name: borrowed static text; it is what Log patterns match.
  explicit LogSrc(const char* name);
  // Releases the destinations; the source stays in the list (sources are
  // static and live until the process ends).
  virtual ~LogSrc();
  LogSrc(const LogSrc&) = delete;
  LogSrc& operator=(const LogSrc&) = delete;

  const char* getName() const { return name_; }

  // The highest level any destination of this source admits: INT_MAX after
  // construction, -1 without destinations.
  int getLevel() const { return level_.load(std::memory_order_relaxed); }

  // Whether a message of this level gets past the early test: always true
  // until the log settings are final, so the in-memory store sees everything.
  bool admits(int level) const { return gate_.load(std::memory_order_relaxed) >= level; }

  // printf-style writers. With GCC they are always inlined, so a suppressed
  // message costs one comparison and no call; the format is still checked.
#if defined(__GNUC__) && !defined(__clang__)
#define ZEL_LOGSRC_WRITER(fn, lvl)                                                               \
  __attribute__((always_inline, format(printf, 2, 3))) inline void fn(const char* format, ...) { \
    if (admits(lvl)) writef(lvl, format, __builtin_va_arg_pack());                               \
  }
#else
#define ZEL_LOGSRC_WRITER(fn, lvl) \
  void fn(const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
  ZEL_LOGSRC_WRITER(error, 0)
  ZEL_LOGSRC_WRITER(info, 10)
  ZEL_LOGSRC_WRITER(status, 30)
  ZEL_LOGSRC_WRITER(debug, 100)
  ZEL_LOGSRC_WRITER(debugVerbose, 110)
#undef ZEL_LOGSRC_WRITER

  // The caller's level, with the early test.
  void writef(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Formats into 4096 bytes (at most 4095, cut on a UTF-8 boundary) and
  // writes. No early test: callers test admits() first where it matters.
  void writeV(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
  // Writes one message: escapes it, hands it to every ready destination whose
  // level for this source admits it, and to the in-memory store when none did.
  void write(int level, const char* text);
  // Writes each non-empty line of text as one message.
  void writeLines(int level, const char* text);

  // level = max over destinations of min(stored level, destination maximum).
  virtual void recomputeLevel();

  // Destination map, changed only while the Log text is applied (main thread).
  void clearDests();
  void setDestLevel(LogDest* dest, int level);
  // The level stored for dest, or -1 when dest is not a destination of this.
  int getDestLevel(const LogDest* dest) const;

  // Process-wide list, from the last-constructed source to the first.
  static LogSrc* first();
  LogSrc* nextSrc() const {
    return next_;
  }

  // Drops dest from every source (a destination that is being destroyed).
  static void forgetDest(LogDest* dest);

 private:
  friend void finishLogSetup();
  void updateGate();

  // Read by writers on any thread while the main thread may re-apply the Log
  // text, so the map is a fixed array of atomics: a racing writer may use an
  // old level, but never sees a torn entry. A handful of destinations exist.
  static constexpr int kMaxDests = 16;
  struct DestEntry {
    std::atomic<LogDest*> dest{nullptr};
    std::atomic<int> level{-1};
  };

  const char* name_;
  std::atomic<int> level_{INT_MAX};
  std::atomic<int> gate_{INT_MAX};  // INT_MAX until the settings are final, then level_
  std::atomic<int> destCount_{0};
  DestEntry dests_[kMaxDests];  // sorted by destination address
  LogSrc* next_ = nullptr;
  bool constructed_;  // zero before the constructor ran (static storage)
};

}  // namespace plat
